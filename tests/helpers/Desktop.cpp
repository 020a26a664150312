#include "helpers/Desktop.h"

#include "helpers/TempDir.h"
#include "helpers/WaylandCompositor.h"
#include "helpers/XObserver.h"
#include "helpers/XServer.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace helpers {

namespace {

// An X server of its own with a real window manager; the programs run as
// the test's user, on GTK's X11 backend whatever session the test runs in.
class XDesktop final : public Desktop {
public:
    explicit XDesktop(WindowManager manager)
        : _server(manager)
    {
    }

    std::unique_ptr<PipedProcess> start(const std::string& path, PipedProcess::Options options) const override
    {
        auto environment = _server.sessionVariables();
        // The accessibility bus only slows every GTK start down.
        // Qt wants a runtime folder of the user's, and makes one in /tmp
        // that nothing removes without it.
        environment.insert(environment.end(), { "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "XDG_RUNTIME_DIR=" + _runtime.path() });
        environment.insert(environment.end(), options.environment.begin(), options.environment.end());
        options.environment = environment;
        options.unset.insert(options.unset.end(), { "WAYLAND_DISPLAY", "WAYLAND_SOCKET" });
        return std::make_unique<PipedProcess>(path, options);
    }

    void admit(const std::string&, const std::vector<std::string>&) const override { }
    std::string share(const std::string& path) const override { return path; }

    std::optional<std::string> activeName() override
    {
        auto active = _observer.activeWindow();
        if (active == XCB_WINDOW_NONE)
            return std::nullopt;
        return nameOf(active);
    }

    bool activeDuring(const std::string& name, std::chrono::milliseconds span) override
    {
        // Every value the manager gave _NET_ACTIVE_WINDOW, however briefly.
        _observer.clearActiveHistory();
        bool seen = activeName() == name;
        _observer.watchFor(span);
        for (auto window : _observer.activeHistory())
            seen = seen || (window != XCB_WINDOW_NONE && nameOf(window) == name);
        return seen || activeName() == name;
    }

    bool waitUntilShown(const std::string& name, std::chrono::milliseconds limit) override
    {
        return _observer.waitUntil([&] { return listed(name) != XCB_WINDOW_NONE; }, limit);
    }

    bool activate(const std::string& name) override
    {
        xcb_window_t window = XCB_WINDOW_NONE;
        if (!_observer.waitUntil([&] { return (window = listed(name)) != XCB_WINDOW_NONE; }))
            return false;
        _observer.activate(window);
        return _observer.waitUntil([&] { return _observer.activeWindow() == window; });
    }

    void kill() override { _server.kill(); }

private:
    xcb_window_t listed(const std::string& name)
    {
        for (auto window : _observer.clientList())
            if (nameOf(window) == name)
                return window;
        return XCB_WINDOW_NONE;
    }

    std::string text(xcb_window_t window, const char* property)
    {
        auto* c = _observer.raw();
        auto* answer = xcb_get_property_reply(c, xcb_get_property(c, 0, window, _observer.atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        if (!answer)
            return {};
        std::string value;
        if (answer->format == 8)
            value.assign(static_cast<const char*>(xcb_get_property_value(answer)), static_cast<std::size_t>(xcb_get_property_value_length(answer)));
        std::free(answer);
        return value;
    }

    // As GNOME Shell names a window: the GTK application id, else the
    // class part of WM_CLASS (instance NUL class NUL).
    std::string nameOf(xcb_window_t window)
    {
        auto id = text(window, "_GTK_APPLICATION_ID");
        if (!id.empty())
            return id;
        auto wmClass = text(window, "WM_CLASS");
        auto split = wmClass.find('\0');
        if (split == std::string::npos)
            return {};
        auto name = wmClass.substr(split + 1);
        return name.substr(0, name.find('\0'));
    }

    XServer _server;
    XObserver _observer { _server.display() };
    TempDir _runtime { "x-desktop-runtime" };
};

// A headless Wayland session of its own, as its own user.
class SessionDesktop final : public Desktop {
public:
    explicit SessionDesktop(WaylandCompositor::Kind kind)
        : _compositor(kind)
    {
    }

    bool raisesWindows() const override { return _compositor.kind() != WaylandCompositor::Kind::Gnome; }

    std::unique_ptr<PipedProcess> start(const std::string& path, PipedProcess::Options options) const override
    {
        return _compositor.start(path, std::move(options));
    }
    void admit(const std::string& path, const std::vector<std::string>& writable) const override { _compositor.admit(path, writable); }
    std::string share(const std::string& path) const override { return _compositor.share(path); }

    std::optional<std::string> activeName() override { return _compositor.activeAppId(); }

    bool waitUntilShown(const std::string& name, std::chrono::milliseconds limit) override
    {
        return _compositor.waitUntilActive(name, limit);
    }

    bool activate(const std::string& name) override { return _compositor.activate(name); }
    void kill() override { _compositor.kill(); }

private:
    WaylandCompositor _compositor;
};

} // namespace

std::unique_ptr<Desktop> Desktop::start(DesktopKind kind)
{
    switch (kind) {
    case DesktopKind::Openbox:
        return std::make_unique<XDesktop>(WindowManager::Openbox);
    case DesktopKind::Xfwm4:
        return std::make_unique<XDesktop>(WindowManager::Xfwm4);
    case DesktopKind::Mutter:
        return std::make_unique<XDesktop>(WindowManager::Mutter);
    case DesktopKind::I3:
        return std::make_unique<XDesktop>(WindowManager::I3);
    case DesktopKind::Sway:
        return std::make_unique<SessionDesktop>(WaylandCompositor::Kind::Sway);
    case DesktopKind::Phoc:
        return std::make_unique<SessionDesktop>(WaylandCompositor::Kind::Phoc);
    case DesktopKind::KWin:
        return std::make_unique<SessionDesktop>(WaylandCompositor::Kind::KWin);
    case DesktopKind::Gnome:
        return std::make_unique<SessionDesktop>(WaylandCompositor::Kind::Gnome);
    }
    throw std::logic_error("no such desktop");
}

const char* Desktop::name(DesktopKind kind)
{
    switch (kind) {
    case DesktopKind::Openbox:
        return "x11_openbox";
    case DesktopKind::Xfwm4:
        return "x11_xfwm4";
    case DesktopKind::Mutter:
        return "x11_mutter";
    case DesktopKind::I3:
        return "x11_i3";
    case DesktopKind::Sway:
        return "sway";
    case DesktopKind::Phoc:
        return "phoc";
    case DesktopKind::KWin:
        return "kwin";
    case DesktopKind::Gnome:
        return "gnome";
    }
    return "?";
}

const std::vector<DesktopKind>& Desktop::all()
{
    static const std::vector<DesktopKind> kinds { DesktopKind::Openbox, DesktopKind::Xfwm4, DesktopKind::I3, DesktopKind::Sway,
        DesktopKind::Phoc, DesktopKind::Mutter, DesktopKind::KWin, DesktopKind::Gnome };
    return kinds;
}

bool Desktop::waitUntilActive(const std::string& name, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (activeName() != name) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool Desktop::activeDuring(const std::string& name, std::chrono::milliseconds span)
{
    // The compositors tell only the present: asked every 50 ms, long
    // beside the milliseconds an activation takes to show, and nothing in
    // these sessions takes the focus back from Quillmere once it has it.
    auto until = std::chrono::steady_clock::now() + span;
    do {
        if (activeName() == name)
            return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

} // namespace helpers
