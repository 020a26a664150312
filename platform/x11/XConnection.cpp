#include "platform/x11/XConnection.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform::x11 {

namespace {
// libxcb writes a refusing server's reason to standard error itself; the
// launcher says nothing, so it connects with standard error on /dev/null.
class SilencedStandardError {
public:
    SilencedStandardError()
        : _saved(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1))
    {
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (_saved >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~SilencedStandardError()
    {
        if (_saved >= 0) {
            dup2(_saved, STDERR_FILENO);
            ::close(_saved);
        }
    }
    SilencedStandardError(const SilencedStandardError&) = delete;
    SilencedStandardError& operator=(const SilencedStandardError&) = delete;

private:
    int _saved;
};

xcb_connection_t* connectQuietly(int* screenNumber)
{
    SilencedStandardError silenced;
    return xcb_connect(nullptr, screenNumber);
}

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

std::unique_ptr<XConnection> XConnection::open()
{
    surviveBrokenConnections();
    int screenNumber = 0;
    xcb_connection_t* connection = connectQuietly(&screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // xcb may leave its socket inheritable; the installer must not get it.
    int fd = xcb_get_file_descriptor(connection);
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_window_t root = rootOfScreen(connection, screenNumber);
    auto atoms = internAtoms(connection);
    if (root == XCB_WINDOW_NONE || !atoms) {
        xcb_disconnect(connection);
        return nullptr;
    }
    auto probe = createProbeWindow(connection, root);
    return std::unique_ptr<XConnection>(new XConnection(connection, root, *atoms, probe));
}

XConnection::XConnection(xcb_connection_t* connection, xcb_window_t root, const Atoms& atoms, xcb_window_t probe)
    : _connection(connection)
    , _root(root)
    , _atoms(atoms)
    , _probe(probe)
{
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

void XConnection::listen(std::function<void(const xcb_generic_event_t&)> handler)
{
    _handler = std::move(handler);
    if (!settle())
        return;
    _watch = RunLoop::main().watch(xcb_get_file_descriptor(_connection),
        {
            .readable = [this] { dispatch(true); },
            // Replies awaited since the last wake-up may have pulled events
            // off the socket, and requests may sit in xcb's buffer.
            .beforeSleep = [this] { dispatch(false); },
        });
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

void XConnection::dispatch(bool readSocket)
{
    while (settle()) {
        auto event = nextEvent(readSocket);
        if (!event)
            break;
        if (_handler)
            _handler(*event);
    }
    if (settle())
        xcb_flush(_connection);
}

bool XConnection::succeeded(xcb_void_cookie_t cookie)
{
    if (!_connection)
        return false;
    XReply<xcb_generic_error_t> error(xcb_request_check(_connection, cookie));
    return !error && !xcb_connection_has_error(_connection);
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
