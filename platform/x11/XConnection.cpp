#include "platform/x11/XConnection.h"

// xcb_poll_for_reply, the one call that takes a reply without waiting.
#include <xcb/xcbext.h>

#include <csignal>

namespace platform::x11 {

namespace {
// xcb writes to its socket with writev: a server that has just gone would
// end the launcher with SIGPIPE rather than fail the connection. Children
// start with SIGPIPE at its default all the same (spawnChild sees to it).
void surviveBrokenConnections()
{
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
}

xcb_window_t rootOfScreen(xcb_connection_t* connection, int screenNumber)
{
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens))
        if (i == screenNumber)
            return screens.data->root;
    return XCB_WINDOW_NONE;
}

// An unmapped input-only window of ours: something to change a property on
// when we need the server's clock.
xcb_window_t createProbeWindow(xcb_connection_t* connection, xcb_window_t root)
{
    xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    return window;
}
} // namespace

std::unique_ptr<XConnection> XConnection::adopt(xcb_connection_t* connection, int screen)
{
    surviveBrokenConnections();
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_window_t root = rootOfScreen(connection, screen);
    if (root == XCB_WINDOW_NONE) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<XConnection> opened(new XConnection(connection, root));
    if (!opened->_watch)
        return nullptr;
    auto atoms = internAtoms(*opened);
    if (!atoms)
        return nullptr;
    opened->_atoms = *atoms;
    opened->_probe = createProbeWindow(connection, root);
    return opened;
}

XConnection::XConnection(xcb_connection_t* connection, xcb_window_t root)
    : _connection(connection)
    , _root(root)
{
    // In the loop from the start: the events read before anyone listens
    // are kept for the handler to come.
    _watch = RunLoop::main().watch(xcb_get_file_descriptor(_connection),
        {
            .readable = [this] { dispatch(true); },
            // Replies awaited since the last wake-up may have pulled events
            // off the socket, and requests may sit in xcb's buffer.
            .beforeSleep = [this] { dispatch(false); },
        });
}

XConnection::~XConnection()
{
    _watch.reset();
    if (_connection)
        xcb_disconnect(_connection);
}

bool XConnection::settle()
{
    if (_connection && xcb_connection_has_error(_connection)) {
        // A dead socket stays readable for ever: out of the loop with it.
        _watch.reset();
        _pending.clear();
        xcb_disconnect(_connection);
        _connection = nullptr;
    }
    return _connection != nullptr;
}

bool XConnection::mayAsk() const
{
    return alive() && !_stalled && !RunLoop::main().finishing();
}

void XConnection::listen(std::function<void(const xcb_generic_event_t&)> handler, std::function<void()> caughtUp)
{
    _handler = std::move(handler);
    _caughtUp = std::move(caughtUp);
}

XConnection::Answer XConnection::awaitAnswer(unsigned int sequence)
{
    Answer answer;
    if (!_connection)
        return answer;
    // Reads what the server has sent: replies, and events for later.
    auto take = [&] {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(_connection, sequence, &reply, &error) == 0)
            return false;
        answer.reply.reset(reply);
        answer.error.reset(error);
        return true;
    };
    answer.came = take();
    if (!answer.came && !_stalled) {
        xcb_flush(_connection);
        const auto deadline = RunLoop::Clock::now() + replyPatience;
        const int socket = xcb_get_file_descriptor(_connection);
        for (;;) {
            answer.came = take();
            if (answer.came)
                break;
            auto waited = RunLoop::main().waitForReadable(socket, deadline);
            if (waited == RunLoop::DirectWait::Readable)
                continue;
            answer.came = take();
            if (!answer.came && waited == RunLoop::DirectWait::TimedOut)
                _stalled = true;
            break;
        }
    }
    if (!answer.came) {
        // The reply may still come; xcb drops it then.
        xcb_discard_reply(_connection, sequence);
        return answer;
    }
    _stalled = false;
    return answer;
}

void XConnection::dispatch(bool readSocket)
{
    if (readSocket)
        _stalled = false;
    if (!_handler) {
        // Kept for the handler to come.
        while (readSocket && settle()) {
            auto* event = xcb_poll_for_event(_connection);
            if (!event)
                break;
            _pending.emplace_back(event);
        }
        if (settle())
            xcb_flush(_connection);
        return;
    }
    auto& loop = RunLoop::main();
    for (;;) {
        bool drained = false;
        while (settle() && !loop.finishing()) {
            auto event = nextEvent(readSocket);
            if (!event) {
                drained = true;
                break;
            }
            if (_handler)
                _handler(*event);
        }
        if (!drained || !_caughtUp || loop.finishing())
            break;
        _caughtUp();
        // Replies awaited while catching up bring in, off the socket, the
        // events the server sent before them, and after them in the same
        // read: those would wait, unheard, for the server's next word,
        // which may never come. Handled now, as any others.
        if (!settle())
            break;
        readQueuedEvents();
        if (_pending.empty())
            break;
    }
    if (settle())
        xcb_flush(_connection);
}

XEvent XConnection::nextEvent(bool readSocket)
{
    if (!_pending.empty()) {
        auto event = std::move(_pending.front());
        _pending.pop_front();
        return event;
    }
    return XEvent(readSocket ? xcb_poll_for_event(_connection) : xcb_poll_for_queued_event(_connection));
}

bool XConnection::succeeded(xcb_void_cookie_t cookie)
{
    if (!_connection)
        return false;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(_connection, cookie.sequence, &reply, &error) != 0) {
        XReply<xcb_generic_error_t> failed(error);
        std::free(reply);
        return !failed && !xcb_connection_has_error(_connection);
    }
    // Only a later reply tells that a request without one went through.
    xcb_discard_reply(_connection, xcb_get_input_focus(_connection).sequence);
    auto answer = awaitAnswer(cookie.sequence);
    return answer.came && !answer.error && !xcb_connection_has_error(_connection);
}

void XConnection::readQueuedEvents()
{
    while (_connection) {
        auto* event = xcb_poll_for_queued_event(_connection);
        if (!event)
            break;
        _pending.emplace_back(event);
    }
}

std::vector<XEvent> XConnection::takePendingEvents(const std::function<bool(const xcb_generic_event_t&)>& wanted)
{
    readQueuedEvents();
    std::vector<XEvent> taken;
    std::deque<XEvent> kept;
    for (auto& event : _pending) {
        if (wanted(*event))
            taken.push_back(std::move(event));
        else
            kept.push_back(std::move(event));
    }
    _pending = std::move(kept);
    return taken;
}

xcb_timestamp_t XConnection::currentTime()
{
    if (!_connection)
        return XCB_CURRENT_TIME;
    // A zero-length append changes nothing but is announced with the time
    // the server handled it; the round trip after it brings that notice in.
    xcb_change_property(_connection, XCB_PROP_MODE_APPEND, _probe, _atoms.timeProbe, XCB_ATOM_INTEGER, 8, 0, nullptr);
    wait(xcb_get_input_focus(_connection), xcb_get_input_focus_reply);
    auto notices = takePendingEvents([this](const xcb_generic_event_t& event) {
        if (!isEvent(event, XCB_PROPERTY_NOTIFY))
            return false;
        const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        return notice.window == _probe && notice.atom == _atoms.timeProbe;
    });
    if (notices.empty())
        return XCB_CURRENT_TIME;
    return reinterpret_cast<const xcb_property_notify_event_t&>(*notices.back()).time;
}

void XConnection::flush()
{
    if (_connection)
        xcb_flush(_connection);
}

} // namespace platform::x11
