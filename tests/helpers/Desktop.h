#pragma once

// One desktop of the tests' own, X11 or Wayland, seen through what every
// desktop offers a user: programs started as its clients, the window in
// front named as the desktop names it, a window brought forward as a user
// would, and the whole session ended at once. The tests of the promises
// every desktop shares run on each through this, with real GTK3
// applications (tests/support/gtk_window.py) as Quillmere, Oberlune and
// bystanders.

#include "helpers/PipedProcess.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace helpers {

enum class DesktopKind {
    // Xvfb with a window manager.
    Openbox,
    Xfwm4,
    Mutter,
    I3,
    // Headless Wayland sessions.
    Sway,
    Phoc,
    KWin,
    Gnome,
};

class Desktop {
public:
    // Returns once clients can come; failures to set up throw.
    static std::unique_ptr<Desktop> start(DesktopKind kind);
    static const char* name(DesktopKind kind);
    // Every kind, lightest first (tests/CMakeLists.txt counts the shells,
    // mutter, KWin and GNOME Shell, as two processors each).
    static const std::vector<DesktopKind>& all();

    virtual ~Desktop() = default;

    // GNOME Shell brings no window forward for another client: there the
    // launcher asks the application itself to come forward.
    virtual bool raisesWindows() const { return true; }

    // Starts `path` as a client of the desktop, as its user, with the
    // desktop's environment beneath `options.environment`.
    virtual std::unique_ptr<PipedProcess> start(const std::string& path, PipedProcess::Options options) const = 0;
    // Lets the desktop's user into the scratch folder that holds `path`,
    // and lets it write `writable`.
    virtual void admit(const std::string& path, const std::vector<std::string>& writable = {}) const = 0;
    // A copy of `path` that the desktop's user may run.
    virtual std::string share(const std::string& path) const = 0;

    // The name of the window in front: its GTK application id, else its
    // app_id (on X11 the class part of WM_CLASS).
    virtual std::optional<std::string> activeName() = 0;
    bool waitUntilActive(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Whether a window of `name` was in front at any moment over `span`.
    virtual bool activeDuring(const std::string& name, std::chrono::milliseconds span);
    // Whether a window of `name` is shown within `limit`. On Wayland the
    // compositor tells only which window has the focus, which a new window
    // takes in every compositor here.
    virtual bool waitUntilShown(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(20)) = 0;
    // Gives the focus to a window of `name`, as a user would.
    virtual bool activate(const std::string& name) = 0;

    // Ends the desktop at once, as a crash would: the X server, or the
    // compositor's whole session.
    virtual void kill() = 0;
};

inline void PrintTo(DesktopKind kind, std::ostream* out)
{
    *out << Desktop::name(kind);
}

} // namespace helpers
