#include "helpers/XObserver.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace helpers {

namespace {
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* value)
{
    return Reply<T>(value, &std::free);
}

std::optional<std::uint32_t> first(const std::vector<std::uint32_t>& values)
{
    if (values.empty())
        return std::nullopt;
    return values.front();
}
} // namespace

XObserver::XObserver(const std::string& display)
{
    _c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(_c)) {
        xcb_disconnect(_c);
        throw std::runtime_error("cannot connect to " + display);
    }
    _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(_c, _root, XCB_CW_EVENT_MASK, &events);
    _activeAtom = atom("_NET_ACTIVE_WINDOW");
}

XObserver::~XObserver()
{
    xcb_disconnect(_c);
}

xcb_atom_t XObserver::atom(const char* name)
{
    auto answer = reply(xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> XObserver::words(xcb_window_t window, const char* property, xcb_atom_t type)
{
    auto answer = reply(xcb_get_property_reply(_c, xcb_get_property(_c, 0, window, atom(property), type, 0, 1 << 16), nullptr));
    if (!answer || answer->format != 32 || answer->type != type)
        return {};
    auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(answer.get()));
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(answer.get()) / 4);
}

bool XObserver::managerReady()
{
    auto check = first(words(_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW));
    return check && first(words(*check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW)) == check;
}

xcb_window_t XObserver::activeWindow()
{
    return first(words(_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW)).value_or(XCB_WINDOW_NONE);
}

std::vector<xcb_window_t> XObserver::clientList()
{
    return words(_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
}

std::vector<xcb_window_t> XObserver::stacking()
{
    return words(_root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

std::optional<std::uint32_t> XObserver::currentDesktop()
{
    return first(words(_root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL));
}

std::optional<std::uint32_t> XObserver::desktopOf(xcb_window_t window)
{
    return first(words(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL));
}

bool XObserver::isMinimised(xcb_window_t window)
{
    constexpr std::uint32_t iconicState = 3;
    return first(words(window, "WM_STATE", atom("WM_STATE"))) == iconicState;
}

xcb_window_t XObserver::inputFocus()
{
    auto answer = reply(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    return answer ? answer->focus : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_window_t XObserver::parentOf(xcb_window_t window)
{
    auto tree = reply(xcb_query_tree_reply(_c, xcb_query_tree(_c, window), nullptr));
    return tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_window_t XObserver::focusedClient()
{
    auto clients = clientList();
    auto isClient = [&](xcb_window_t w) { return std::find(clients.begin(), clients.end(), w) != clients.end(); };
    auto focus = inputFocus();
    for (auto w = focus; w != XCB_WINDOW_NONE && w != _root; w = parentOf(w))
        if (isClient(w))
            return w;
    if (focus == XCB_WINDOW_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == _root)
        return XCB_WINDOW_NONE;
    for (auto client : clients)
        for (auto w = parentOf(client); w != XCB_WINDOW_NONE && w != _root; w = parentOf(w))
            if (w == focus)
                return client;
    return XCB_WINDOW_NONE;
}

std::vector<xcb_window_t> XObserver::topLevels()
{
    auto tree = reply(xcb_query_tree_reply(_c, xcb_query_tree(_c, _root), nullptr));
    if (!tree)
        return {};
    auto* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

bool XObserver::exists(xcb_window_t window)
{
    xcb_generic_error_t* error = nullptr;
    auto answer = reply(xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, window), &error));
    std::free(error);
    return answer != nullptr;
}

void XObserver::activate(xcb_window_t window)
{
    sendToManager(window, "_NET_ACTIVE_WINDOW", 2 /* a pager, for the user */, XCB_CURRENT_TIME);
}

void XObserver::showDesktop(std::uint32_t desktop)
{
    sendToManager(_root, "_NET_CURRENT_DESKTOP", desktop, XCB_CURRENT_TIME);
}

void XObserver::moveToDesktop(xcb_window_t window, std::uint32_t desktop)
{
    sendToManager(window, "_NET_WM_DESKTOP", desktop, 2 /* a pager */);
}

void XObserver::sendToManager(xcb_window_t window, const char* type, std::uint32_t first, std::uint32_t second)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    xcb_send_event(_c, 0, _root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&message));
    xcb_flush(_c);
}

void XObserver::noteActive()
{
    auto active = activeWindow();
    if (_activeHistory.empty() || _activeHistory.back() != active)
        _activeHistory.push_back(active);
}

void XObserver::note(xcb_generic_event_t* event)
{
    if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY)
        _destroyed.push_back(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto* notice = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notice->window == _root && notice->atom == _activeAtom)
            ++_activeChanges;
    }
    std::free(event);
}

void XObserver::drainEvents()
{
    while (auto* event = xcb_poll_for_event(_c))
        note(event);
}

void XObserver::followDestruction(xcb_window_t window)
{
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    auto error = reply(xcb_request_check(_c, xcb_change_window_attributes_checked(_c, window, XCB_CW_EVENT_MASK, &events)));
    if (error)
        _destroyed.push_back(window); // gone already
    _followed.push_back(window);
}

bool XObserver::waitUntilDestroyed(xcb_window_t window, std::chrono::milliseconds limit)
{
    if (std::find(_followed.begin(), _followed.end(), window) == _followed.end())
        followDestruction(window);
    return waitUntil([&] { return std::find(_destroyed.begin(), _destroyed.end(), window) != _destroyed.end(); }, limit);
}

bool XObserver::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        drainEvents();
        noteActive();
        if (condition())
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || xcb_connection_has_error(_c))
            return false;
        // Reading the condition may have pulled events off the socket.
        if (auto* queued = xcb_poll_for_queued_event(_c)) {
            note(queued);
            continue;
        }
        pollfd p { xcb_get_file_descriptor(_c), POLLIN, 0 };
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
}

void XObserver::watchFor(std::chrono::milliseconds span)
{
    waitUntil([] { return false; }, span);
}

} // namespace helpers
