// An X client for the tests: opens top-level windows that say what the test
// asks (WM_CLASS, _NET_WM_PID, WM_CLIENT_MACHINE, client leader, GTK and KDE
// application ids, desktop, user time), then follows commands on standard input, one a
// line:
//   open          another window like the first
//   close N       destroys window N (counted from 0 in opening order)
//   iconify N     asks the window manager to minimise window N
//   class N TEXT  sets WM_CLASS of window N to TEXT (escaped as --class),
//                 as toolkits that name a window after showing it do
//   flash N       maps N more windows and destroys each at once
//   move N        moves window 0 N times, each move seen through by the
//                 server (and by the manager, which moves its frame)
//   grab MS       grabs the server, touches the root's _NET_CLIENT_LIST,
//                 holds the grab for MS milliseconds, lets go
//   flood N       sets the root's _NET_CLIENT_LIST to N copies of a new
//                 window that is never mapped, and so listed by nobody else
//   exit          ends the client (so does end of input)
// It answers each of the last three with "done" once it is through, and
// grab also with "grabbed" once the grab has begun.
// For each window it opens it prints "window N ID" (ID in decimal) once the
// server has it, and with --listed once it is in _NET_CLIENT_LIST (at once
// for an override-redirect window, which no manager lists). It ends
// with status 1 when its X connection fails, 2 on bad arguments, 3 when a
// window does not get listed within 20 s.

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    std::optional<std::string> wmClass = std::string("x_test_client\0XTestClient\0", 26);
    std::optional<long> pid = static_cast<long>(getpid());
    std::optional<std::string> machine;
    std::optional<std::string> gtkApplicationId;
    std::optional<std::string> kdeDesktopFile;
    std::optional<unsigned> desktop;
    std::optional<std::uint32_t> userTime;
    bool leader = false;
    bool listed = false;
    bool overrideRedirect = false;
    int windows = 1;
};

[[noreturn]] void usage(const char* problem)
{
    std::fprintf(stderr, "x_test_client: %s\n", problem);
    std::exit(2);
}

// C escapes, so that arguments can hold zeros and any byte: \0 \\ \xHH.
std::string unescape(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
        } else if (text[i + 1] == '0') {
            bytes += '\0';
            ++i;
        } else if (text[i + 1] == 'x' && i + 3 < text.size()) {
            bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            bytes += text[i + 1];
            ++i;
        }
    }
    return bytes;
}

std::string hostName()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

Options parse(int argc, char** argv)
{
    Options options;
    options.machine = hostName();
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage("an option lacks its value");
            return argv[++i];
        };
        if (arg == "--class")
            options.wmClass = unescape(value());
        else if (arg == "--class-size")
            options.wmClass = std::string(std::stoul(value()), 'x');
        else if (arg == "--no-class")
            options.wmClass.reset();
        else if (arg == "--pid")
            options.pid = std::stol(value());
        else if (arg == "--no-pid")
            options.pid.reset();
        else if (arg == "--machine")
            options.machine = value();
        else if (arg == "--no-machine")
            options.machine.reset();
        else if (arg == "--gtk-id")
            options.gtkApplicationId = value();
        else if (arg == "--kde-desktop-file")
            options.kdeDesktopFile = value();
        else if (arg == "--desktop")
            options.desktop = static_cast<unsigned>(std::stoul(value()));
        else if (arg == "--user-time")
            options.userTime = static_cast<std::uint32_t>(std::stoul(value()));
        else if (arg == "--leader")
            options.leader = true;
        else if (arg == "--listed")
            options.listed = true;
        else if (arg == "--override-redirect")
            options.overrideRedirect = true;
        else if (arg == "--windows")
            options.windows = std::stoi(value());
        else
            usage("unknown option");
    }
    return options;
}

class Client {
public:
    explicit Client(Options options)
        : _options(std::move(options))
    {
        _c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(_c))
            std::exit(1);
        _screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(_c, _screen->root, XCB_CW_EVENT_MASK, &rootEvents);
        _clientList = atom("_NET_CLIENT_LIST");
        if (_options.leader) {
            _leader = xcb_generate_id(_c);
            xcb_create_window(_c, XCB_COPY_FROM_PARENT, _leader, _screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                XCB_COPY_FROM_PARENT, 0, nullptr);
        }
    }

    void open()
    {
        xcb_window_t window = xcb_generate_id(_c);
        const std::uint32_t values[] = { _screen->white_pixel, _options.overrideRedirect ? 1u : 0u,
            XCB_EVENT_MASK_STRUCTURE_NOTIFY };
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, window, _screen->root, 10, 10, 200, 150, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            _screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        std::string title = "x_test_client " + std::to_string(_windows.size());
        setText(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
        if (_options.wmClass)
            setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, *_options.wmClass);
        if (_options.pid) {
            auto pid = static_cast<std::uint32_t>(*_options.pid);
            xcb_change_property(_c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        }
        if (_options.machine)
            setText(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, *_options.machine);
        if (_options.gtkApplicationId)
            setText(window, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), *_options.gtkApplicationId);
        if (_options.kdeDesktopFile)
            setText(window, atom("_KDE_NET_WM_DESKTOP_FILE"), atom("UTF8_STRING"), *_options.kdeDesktopFile);
        if (_options.desktop)
            xcb_change_property(_c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &*_options.desktop);
        if (_options.userTime)
            xcb_change_property(_c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1, &*_options.userTime);
        if (_leader != XCB_WINDOW_NONE)
            xcb_change_property(_c, XCB_PROP_MODE_REPLACE, window, atom("WM_CLIENT_LEADER"), XCB_ATOM_WINDOW, 32, 1, &_leader);
        xcb_map_window(_c, window);
        _windows.push_back(window);
        sync();
        // Override-redirect windows are no manager's to list.
        if (_options.listed && !_options.overrideRedirect && !waitListed(window))
            std::exit(3);
        std::printf("window %zu %u\n", _windows.size() - 1, window);
        std::fflush(stdout);
    }

    void close(std::size_t index)
    {
        if (index < _windows.size())
            xcb_destroy_window(_c, _windows[index]);
        sync();
    }

    // Windows gone before anyone could look at them.
    void flash(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            xcb_window_t window = xcb_generate_id(_c);
            xcb_create_window(_c, XCB_COPY_FROM_PARENT, window, _screen->root, 10, 10, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                _screen->root_visual, 0, nullptr);
            if (_options.wmClass)
                setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, *_options.wmClass);
            xcb_map_window(_c, window);
            xcb_destroy_window(_c, window);
        }
        sync();
    }

    void move(std::size_t count)
    {
        if (_windows.empty())
            return;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t position[] = { static_cast<std::uint32_t>(20 + i % 200), static_cast<std::uint32_t>(20 + i % 150) };
            xcb_configure_window(_c, _windows[0], XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
            sync();
        }
        done();
    }

    // While the server is ours no other client is served; the change we
    // make meanwhile reaches them as an event all the same.
    void grab(long milliseconds)
    {
        xcb_grab_server(_c);
        xcb_change_property(_c, XCB_PROP_MODE_APPEND, _screen->root, _clientList, XCB_ATOM_WINDOW, 32, 0, nullptr);
        sync();
        std::printf("grabbed\n");
        std::fflush(stdout);
        poll(nullptr, 0, static_cast<int>(milliseconds));
        xcb_ungrab_server(_c);
        sync();
        done();
    }

    // In pieces: a single request has a size limit.
    void flood(std::size_t count)
    {
        constexpr std::size_t piece = 1 << 14;
        xcb_window_t window = xcb_generate_id(_c);
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, window, _screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            _screen->root_visual, 0, nullptr);
        if (_options.wmClass)
            setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, *_options.wmClass);
        std::vector<xcb_window_t> copies(std::min(count, piece), window);
        xcb_change_property(_c, XCB_PROP_MODE_REPLACE, _screen->root, _clientList, XCB_ATOM_WINDOW, 32, 0, nullptr);
        for (std::size_t at = 0; at < count; at += piece) {
            auto length = static_cast<std::uint32_t>(std::min(piece, count - at));
            xcb_change_property(_c, XCB_PROP_MODE_APPEND, _screen->root, _clientList, XCB_ATOM_WINDOW, 32, length, copies.data());
        }
        sync();
        done();
    }

    // "N TEXT"
    void setClass(const std::string& arguments)
    {
        auto space = arguments.find(' ');
        auto index = std::stoul(arguments.substr(0, space));
        if (index >= _windows.size() || space == std::string::npos)
            return;
        setText(_windows[index], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, unescape(arguments.substr(space + 1)));
        sync();
    }

    void iconify(std::size_t index)
    {
        if (index >= _windows.size())
            return;
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = _windows[index];
        message.type = atom("WM_CHANGE_STATE");
        message.data.data32[0] = 3; // IconicState
        xcb_send_event(_c, 0, _screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&message));
        sync();
    }

    // Follows commands until "exit", end of input or a lost server.
    void serve()
    {
        std::string line;
        for (;;) {
            pollfd fds[] = { { 0, POLLIN, 0 }, { xcb_get_file_descriptor(_c), POLLIN, 0 } };
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents) {
                while (auto* event = xcb_poll_for_event(_c))
                    std::free(event);
                if (xcb_connection_has_error(_c))
                    std::exit(1);
            }
            if (!fds[0].revents)
                continue;
            // Byte by byte: whatever follows the line is for whoever reads
            // this input after us.
            char c;
            if (read(0, &c, 1) != 1)
                return;
            if (c != '\n') {
                line += c;
                continue;
            }
            if (!command(line))
                return;
            line.clear();
        }
    }

    ~Client() { xcb_disconnect(_c); }

private:
    bool command(const std::string& line)
    {
        if (line == "exit")
            return false;
        if (line == "open")
            open();
        else if (line.rfind("close ", 0) == 0)
            close(std::stoul(line.substr(6)));
        else if (line.rfind("iconify ", 0) == 0)
            iconify(std::stoul(line.substr(8)));
        else if (line.rfind("class ", 0) == 0)
            setClass(line.substr(6));
        else if (line.rfind("flash ", 0) == 0)
            flash(std::stoul(line.substr(6)));
        else if (line.rfind("move ", 0) == 0)
            move(std::stoul(line.substr(5)));
        else if (line.rfind("grab ", 0) == 0)
            grab(std::stol(line.substr(5)));
        else if (line.rfind("flood ", 0) == 0)
            flood(std::stoul(line.substr(6)));
        return true;
    }

    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        if (!reply)
            std::exit(1);
        auto result = reply->atom;
        std::free(reply);
        return result;
    }

    // Large values go in pieces: a single request has a size limit. One
    // that fits goes in one request, as toolkits set it, so that no client
    // ever reads it half set.
    void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& bytes)
    {
        constexpr std::size_t piece = 1 << 16;
        auto first = static_cast<std::uint32_t>(std::min(piece, bytes.size()));
        xcb_change_property(_c, XCB_PROP_MODE_REPLACE, window, property, type, 8, first, bytes.data());
        for (std::size_t at = first; at < bytes.size(); at += piece) {
            auto length = static_cast<std::uint32_t>(std::min(piece, bytes.size() - at));
            xcb_change_property(_c, XCB_PROP_MODE_APPEND, window, property, type, 8, length, bytes.data() + at);
        }
    }

    void done()
    {
        std::printf("done\n");
        std::fflush(stdout);
    }

    void sync()
    {
        std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
        if (xcb_connection_has_error(_c))
            std::exit(1);
    }

    bool listedNow(xcb_window_t window)
    {
        auto* reply = xcb_get_property_reply(
            _c, xcb_get_property(_c, 0, _screen->root, _clientList, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr);
        if (!reply)
            std::exit(1);
        auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        bool found = false;
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            found = found || ids[i] == window;
        std::free(reply);
        return found;
    }

    bool waitListed(xcb_window_t window)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!listedNow(window)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            // Woken by the root's PropertyNotify; no event is lost, as the
            // list is read again after each.
            pollfd fd { xcb_get_file_descriptor(_c), POLLIN, 0 };
            if (auto* event = xcb_poll_for_event(_c)) {
                std::free(event);
                continue;
            }
            if (xcb_connection_has_error(_c))
                std::exit(1);
            poll(&fd, 1, static_cast<int>(left));
        }
        return true;
    }

    Options _options;
    xcb_connection_t* _c;
    xcb_screen_t* _screen;
    xcb_atom_t _clientList;
    xcb_window_t _leader = XCB_WINDOW_NONE;
    std::vector<xcb_window_t> _windows;
};

} // namespace

int main(int argc, char** argv)
{
    auto options = parse(argc, argv);
    int windows = options.windows;
    Client client(std::move(options));
    for (int i = 0; i < windows; ++i)
        client.open();
    client.serve();
    return 0;
}
