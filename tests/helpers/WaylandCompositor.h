#pragma once

// A Wayland compositor of the test's own, sway, phoc, KWin or GNOME Shell, headless,
// drawing in software and with no input devices, inside a D-Bus session of
// its own. When the tests run as root it runs as an unprivileged user made for
// them (sway refuses root), and so do the programs started in it. The
// constructor returns once clients can connect; failures to set up throw.
// The whole session, XWayland included, is killed when the object goes, and
// so are the programs started with its environment(); also when the test is
// killed first (SessionReaper).

#include "helpers/PipedProcess.h"
#include "helpers/SessionReaper.h"
#include "helpers/TempDir.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace helpers {

class WaylandCompositor {
public:
    enum class Kind { Sway, Phoc, KWin, Gnome };

    // KWin starts an XWayland only with `xwayland`; the others start
    // theirs as they always do.
    explicit WaylandCompositor(Kind kind, bool xwayland = false);
    ~WaylandCompositor();
    WaylandCompositor(const WaylandCompositor&) = delete;
    WaylandCompositor& operator=(const WaylandCompositor&) = delete;

    Kind kind() const { return _kind; }
    static const char* name(Kind kind)
    {
        switch (kind) {
        case Kind::Sway:
            return "sway";
        case Kind::Phoc:
            return "phoc";
        case Kind::KWin:
            return "kwin";
        case Kind::Gnome:
            return "gnome";
        }
        return "?";
    }

    // NAME=value lines that make a program a client of this session:
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DISPLAY (its on-demand XWayland;
    // GNOME Shell's, with its XAUTHORITY, runs from the start),
    // DBUS_SESSION_BUS_ADDRESS and HOME, and the session's mark, by which
    // the program is ended with the session.
    const std::vector<std::string>& environment() const { return _environment; }
    // The compositor's socket, a full path.
    std::string socket() const;
    // sway's IPC socket (SWAYSOCK); empty on phoc.
    std::string swaySocket() const;

    // Starts `path` in the session, as the session's user.
    std::unique_ptr<PipedProcess> start(const std::string& path, PipedProcess::Options options) const;
    // Lets the session's user into the folder of test files that holds
    // `path` (a TempDir's), and lets it write `writable`.
    void admit(const std::string& path, const std::vector<std::string>& writable = {}) const;
    // A copy of the program or script at `path`, under its own name in a
    // folder of the session's, where the session's user may run it: the
    // build tree may lie where only its owner may enter (a clone in a
    // private temporary folder, root's home).
    std::string share(const std::string& path) const;

    // The app_id of the toplevel that has the focus, as the compositor says:
    // sway's tree (swaymsg), phoc's foreign-toplevel list (a client of ours),
    // KWin's active window (a script of ours: its desktop file name, which
    // is the app_id), GNOME Shell's focus window (its GTK application id,
    // else its app_id or X11 class).
    std::optional<std::string> activeAppId() const;
    // Whether `appId` becomes the active toplevel within `limit`.
    bool waitUntilActive(const std::string& appId, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Gives the focus to the first toplevel of `appId`, as the user would.
    bool activate(const std::string& appId) const;

    // sway and phoc only: the title of the toplevel in front (on phoc the
    // active one unless it is minimised), and the toplevel titled `title`
    // given the focus as the user would.
    std::optional<std::string> frontTitle() const;
    bool activateTitle(const std::string& title) const;

    // Whether the compositor has started an XWayland server (which, once
    // started, stays until the compositor ends).
    bool startedXWayland() const;

    // The compositor's own process (gnome-shell, kwin_wayland, sway or
    // phoc), not its session's; nothing once it has gone.
    std::optional<pid_t> compositorPid() const;

    // GNOME Shell only: what `expression` comes to in the shell's own
    // JavaScript (a test-only extension of ours lets Eval through), as
    // JSON; no value when the shell refuses or throws.
    std::optional<std::string> evalInShell(const std::string& expression) const;

    // KWin only: starts a script of the caller's own that stays loaded
    // while the session lasts. As in the helpers' own scripts, MARK and
    // `six` (Plasma 6's names) are defined for it. Its mark, or nothing
    // when KWin would not take it.
    std::optional<std::string> startKWinScript(const std::string& body) const;
    // What the script of `mark` has printed with print(MARK + ...) so far,
    // a line each, less the mark.
    std::vector<std::string> kwinScriptLines(const std::string& mark) const;

    // KWin only: runs a script of the caller's own (MARK and `six` as for
    // startKWinScript) and returns the line it printed with
    // print(MARK + ...), less the mark; it is unloaded again at once.
    std::optional<std::string> runKWinScript(const std::string& body) const;

    // KWin only: how many scripts it holds loaded, ours included.
    std::optional<int> loadedKWinScripts() const;

    // Ends the whole session at once, as a crash would.
    void kill();

private:
    void waitForEnvironment(const std::string& file);
    // Writes, loads and starts a script; unloads it again unless `keep`.
    // Its mark.
    std::optional<std::string> loadKWinScript(const std::string& body, bool keep) const;
    Finished runInSession(const std::string& path, std::vector<std::string> arguments) const;
    mutable int _scripts = 0;

    Kind _kind;
    TempDir _scratch { "wayland-session" };
    SessionReaper _reaper { { _scratch.path() } };
    std::string _runtime;
    std::vector<std::string> _environment;
    std::map<std::string, std::string> _session;
    std::unique_ptr<PipedProcess> _compositor;
};

// Names the compositor in test names and messages.
inline void PrintTo(WaylandCompositor::Kind kind, std::ostream* out)
{
    *out << WaylandCompositor::name(kind);
}

// The command prefix that runs a program as the session user: setpriv when
// the tests run as root, nothing otherwise. Makes the user when missing.
std::vector<std::string> asSessionUser();

} // namespace helpers
