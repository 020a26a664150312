#include "helpers/RootMessages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace helpers {

RootMessages::RootMessages(const std::string& display)
{
    _c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(_c)) {
        xcb_disconnect(_c);
        throw std::runtime_error("cannot connect to " + display);
    }
    _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
    // Messages for the manager go out with the substructure masks; anyone
    // may select the notify one beside the manager's redirect.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    auto selected = xcb_change_window_attributes_checked(_c, _root, XCB_CW_EVENT_MASK, &rootEvents);
    if (auto* error = xcb_request_check(_c, selected)) {
        std::free(error);
        xcb_disconnect(_c);
        throw std::runtime_error("cannot listen on the root of " + display);
    }
    // An unmapped window of ours, whose property changes carry the time.
    _window = xcb_generate_id(_c);
    const std::uint32_t ownEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(_c, XCB_COPY_FROM_PARENT, _window, _root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
        XCB_CW_EVENT_MASK, &ownEvents);
    xcb_flush(_c);
}

RootMessages::~RootMessages()
{
    xcb_disconnect(_c);
}

xcb_atom_t RootMessages::atom(const char* name)
{
    auto* answer = xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(answer);
    return atom;
}

void RootMessages::readEvents()
{
    while (auto* event = xcb_poll_for_event(_c)) {
        const auto type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->format == 32) {
                RootMessage noted { message->type, message->window, {} };
                std::copy_n(message->data.data32, noted.data.size(), noted.data.begin());
                _messages.push_back(noted);
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            _times.push_back(reinterpret_cast<const xcb_property_notify_event_t*>(event)->time);
        }
        std::free(event);
    }
}

std::vector<RootMessage> RootMessages::take(xcb_atom_t type)
{
    // Whatever the server delivered before it answers is read before the
    // answer.
    std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    readEvents();
    std::vector<RootMessage> taken;
    std::erase_if(_messages, [&](const RootMessage& message) {
        if (message.type != type)
            return false;
        taken.push_back(message);
        return true;
    });
    return taken;
}

xcb_timestamp_t RootMessages::serverTime()
{
    const std::uint8_t nothing = 0;
    xcb_change_property(_c, XCB_PROP_MODE_APPEND, _window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, &nothing);
    std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    readEvents();
    if (_times.empty())
        return XCB_CURRENT_TIME;
    auto time = _times.back();
    _times.clear();
    return time;
}

} // namespace helpers
