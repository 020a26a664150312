#include "helpers/WaylandCompositor.h"

#include "helpers/Files.h"
#include "helpers/MarkedProcesses.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace helpers {

namespace {
constexpr const char* sessionUserName = "oberlune-wayland";

struct SessionUser {
    uid_t uid;
    gid_t gid;
};

std::optional<SessionUser> lookUpUser()
{
    if (auto* entry = ::getpwnam(sessionUserName))
        return SessionUser { entry->pw_uid, entry->pw_gid };
    return std::nullopt;
}

// Root only; the test's own user otherwise.
SessionUser sessionUser()
{
    if (::geteuid() != 0)
        return { ::geteuid(), ::getegid() };
    if (auto user = lookUpUser())
        return *user;
    // Tests that run side by side may both find it missing; the second
    // useradd fails, and the user is there all the same.
    runToEnd("/usr/sbin/useradd",
        { .arguments = { "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", sessionUserName } });
    if (auto user = lookUpUser())
        return *user;
    throw std::runtime_error(std::string("cannot make the user ") + sessionUserName);
}

void own(const std::string& path, mode_t mode)
{
    auto user = sessionUser();
    if (::chown(path.c_str(), user.uid, user.gid) != 0 && ::geteuid() == 0)
        throw std::system_error(errno, std::generic_category(), "chown " + path);
    ::chmod(path.c_str(), mode);
}

std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// GNOME Shell refuses Eval unless it runs in its unsafe mode, which an
// extension of the tests' own turns on. GNOME 45 and later load only
// extensions written as ES modules, earlier ones only the older form: one
// of each, each for the versions that load it.
struct EvalExtension {
    const char* uuid;
    const char* metadata;
    const char* script;
};
constexpr EvalExtension evalExtensions[] = {
    { "oberlune-tests@jorvo.example", R"({"uuid": "oberlune-tests@jorvo.example", "name": "Oberlune tests",
 "description": "Lets the tests read the shell's state through Eval.", "shell-version": ["43", "44"]}
)",
        R"(function init() {
    return {
        enable() { global.context.unsafe_mode = true; },
        disable() { global.context.unsafe_mode = false; },
    };
}
)" },
    { "oberlune-tests-esm@jorvo.example", R"({"uuid": "oberlune-tests-esm@jorvo.example", "name": "Oberlune tests",
 "description": "Lets the tests read the shell's state through Eval.", "shell-version": ["45", "46", "47", "48", "49"]}
)",
        R"(import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

export default class OberluneTests extends Extension {
    enable() { global.context.unsafe_mode = true; }
    disable() { global.context.unsafe_mode = false; }
}
)" },
};

// What runs inside the GNOME session. A stand-in system bus, on which
// gnome-shell finds none of the services it would like and goes on without
// them. Clients may come once its socket is up and it has finished
// starting, with its overview, which holds new windows back, closed; they
// get the DISPLAY and XAUTHORITY of its XWayland.
constexpr const char* gnomeSession = R"session(
eval_shell() {
    /usr/bin/gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "$1" 2>/dev/null | sed -n "s/^(true, '\"\(.*\)\"')\$/\1/p"
}
/usr/bin/dbus-daemon --session --nofork --address="unix:dir=$XDG_RUNTIME_DIR" --print-address=3 3>"$XDG_RUNTIME_DIR/system-bus" &
for i in $(seq 200); do [ -s "$XDG_RUNTIME_DIR/system-bus" ] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS="$(head -n 1 "$XDG_RUNTIME_DIR/system-bus")"
/usr/bin/gsettings set org.gnome.shell enabled-extensions "['oberlune-tests@jorvo.example', 'oberlune-tests-esm@jorvo.example']"
/usr/bin/gnome-shell --headless --wayland --virtual-monitor 1280x800 --wayland-display wayland-oberlune &
for i in $(seq 1200); do
    [ -S "$XDG_RUNTIME_DIR/wayland-oberlune" ] &&
        [ "$(eval_shell 'Main.layoutManager._startingUp ? "starting" : (Main.overview.hide(), Main.overview.visible ? "overview" : "up")')" = up ] &&
        break
    sleep 0.05
done
export WAYLAND_DISPLAY=wayland-oberlune
export DISPLAY="$(eval_shell 'imports.gi.GLib.getenv("DISPLAY")')"
export XAUTHORITY="$(eval_shell 'imports.gi.GLib.getenv("XAUTHORITY")')"
)session";

// Exports the DISPLAY of the XWayland that KWin ($kwin) serves: the one
// whose socket in /tmp/.X11-unix KWin itself listens on. KWin 5 starts
// XWayland with it at once, KWin 6 only once a client connects, so the
// socket, not the process, tells.
constexpr const char* kwinXWaylandDisplay = R"session(
for i in $(seq 600); do
    for inode in $(ls -l "/proc/$kwin/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p'); do
        display=$(awk -v inode="$inode" '$7 == inode && $8 ~ /^\/tmp\/\.X11-unix\/X[0-9]+$/ { sub(/.*\/X/, ":", $8); print $8; exit }' /proc/net/unix)
        [ -n "$display" ] && break
    done
    [ -n "$display" ] && break
    sleep 0.05
done
export DISPLAY="$display"
)session";

// The shell's answer to Eval, as gdbus prints it: (true, '"text"').
std::optional<std::string> evalResult(const std::string& printed)
{
    const std::string head = "(true, '";
    auto start = printed.find(head);
    auto end = printed.rfind("')");
    if (start == std::string::npos || end == std::string::npos || end < start + head.size())
        return std::nullopt;
    return printed.substr(start + head.size(), end - start - head.size());
}

// The first line of what `path` run to its end printed.
std::string firstLine(const Finished& finished)
{
    return finished.output.substr(0, finished.output.find('\n'));
}

struct SessionMember {
    pid_t pid;
    std::string command;
};

// The processes whose session is `session`.
std::vector<SessionMember> sessionMembers(pid_t session)
{
    std::vector<SessionMember> members;
    const auto wanted = std::to_string(session);
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return members;
    while (auto* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        // Read with read(2): a process that ends between the listing and
        // the read fails it with ESRCH, which a filebuf throws for.
        std::string text;
        int stat = ::open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[1024];
        for (ssize_t got; stat >= 0 && (got = ::read(stat, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        if (stat >= 0)
            ::close(stat);
        auto open = text.find('(');
        auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // state ppid pgrp session
        std::istringstream fields(text.substr(close + 1));
        std::string state, parent, group, sessionId;
        fields >> state >> parent >> group >> sessionId;
        if (sessionId == wanted)
            members.push_back({ static_cast<pid_t>(std::stol(entry->d_name)), text.substr(open + 1, close - open - 1) });
    }
    ::closedir(processes);
    return members;
}
} // namespace

std::vector<std::string> asSessionUser()
{
    if (::geteuid() != 0)
        return {};
    auto user = sessionUser();
    return { "/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid), "--clear-groups", "--" };
}

WaylandCompositor::WaylandCompositor(Kind kind, bool xwayland)
    : _kind(kind)
    , _runtime(_scratch / "runtime")
{
    ::chmod(_scratch.path().c_str(), 0755);
    makeFolders(_runtime);
    own(_runtime, 0700);
    auto home = _scratch / "home";
    makeFolders(home);
    own(home, 0700);
    auto environmentFile = _runtime + "/environment";
    // Written by the compositor's first client once its socket is up,
    // whole or not at all.
    auto report = "env > " + shellQuoted(environmentFile + ".part") + " && mv " + shellQuoted(environmentFile + ".part") + " " + shellQuoted(environmentFile);

    // Each session's XWayland has a /tmp/.X11-unix of its own, in a mount
    // namespace: there no other X server can take or remove its socket,
    // nor it theirs, and clients outside reach it by its abstract name
    // alone, which only one server at a time can hold, so a display number
    // names this XWayland and no other. The folder is root's, as mutter's
    // XWayland insists, even where a compositor run as a user made the
    // machine's own. gnome-shell also takes
    // a /run/systemd for a sign of a logind session it must belong to: the
    // namespace hides it.
    std::string mounts = "mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec \"$@\"";
    if (kind == Kind::Gnome)
        mounts = "{ [ ! -d /run/systemd ] || mount -t tmpfs tmpfs /run/systemd; } && " + mounts;
    std::vector<std::string> command = { "/usr/bin/unshare", "--mount" };
    if (::geteuid() != 0)
        command.push_back("--map-current-user");
    for (const char* part : { "--", "/bin/sh", "-c" })
        command.push_back(part);
    command.push_back(mounts);
    command.push_back("sh");
    if (kind == Kind::Gnome) {
        for (const auto& eval : evalExtensions) {
            auto extension = home + "/.local/share/gnome-shell/extensions/" + eval.uuid;
            makeFolders(extension);
            writeFile(extension + "/metadata.json", eval.metadata);
            writeFile(extension + "/extension.js", eval.script);
            for (auto path = extension; path != home; path = std::filesystem::path(path).parent_path().string())
                own(path, 0755);
            own(extension + "/metadata.json", 0644);
            own(extension + "/extension.js", 0644);
        }
    }
    for (const auto& part : asSessionUser())
        command.push_back(part);
    // A session of its own, so that one signal to its group ends it all.
    // Its bus listens in the session's runtime folder, which goes with it,
    // rather than in /tmp, where a killed daemon leaves its socket.
    auto busDaemon = _scratch / "dbus-daemon";
    writeFile(busDaemon, "#!/bin/sh\nexec /usr/bin/dbus-daemon --address=\"unix:dir=$XDG_RUNTIME_DIR\" \"$@\"\n", 0755);
    for (const auto& part : { std::string("/usr/bin/setsid"), std::string("/usr/bin/dbus-run-session"), "--dbus-daemon=" + busDaemon, std::string("--") })
        command.push_back(part);
    if (kind == Kind::Sway) {
        auto config = _scratch / "sway.config";
        writeFile(config, "exec " + report + "\n");
        for (const auto& part : { std::string("/usr/bin/sway"), std::string("-c"), config })
            command.push_back(part);
    } else if (kind == Kind::KWin) {
        // The packaged kwin_wayland carries a file capability
        // (cap_sys_resource) that a container's bounding set may lack, and
        // then the kernel refuses to run it at all: a copy carries none.
        auto kwin = _scratch / "kwin_wayland";
        std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin);
        ::chmod(kwin.c_str(), 0755);
        // Clients may come once KWin's socket is up and its scripting
        // answers on the bus; with XWayland, once they can learn its
        // display from its command line (KWin hands it only to its own
        // children).
        auto script = shellQuoted(kwin) + " --virtual --socket wayland-oberlune --no-lockscreen --no-global-shortcuts"
            + (xwayland ? " --xwayland" : "")
            + " --no-kactivities & kwin=$!; for i in $(seq 600); do [ -S \"$XDG_RUNTIME_DIR/wayland-oberlune\" ] &&"
              " /usr/bin/dbus-send --session --print-reply --dest=org.kde.KWin /Scripting"
              " org.kde.kwin.Scripting.isScriptLoaded string:none >/dev/null 2>&1 && break; sleep 0.05; done;"
              " export WAYLAND_DISPLAY=wayland-oberlune; "
            + (xwayland ? std::string(kwinXWaylandDisplay) : std::string()) + report + "; wait";
        for (const auto& part : { std::string("/bin/sh"), std::string("-c"), script })
            command.push_back(part);
    } else if (kind == Kind::Gnome) {
        auto script = std::string(gnomeSession) + report + "; wait";
        for (const auto& part : { std::string("/bin/sh"), std::string("-c"), script })
            command.push_back(part);
    } else {
        auto config = _scratch / "phoc.ini";
        writeFile(config, "[core]\nxwayland=true\n");
        // phoc ends when this command ends. Newer phoc splits it into
        // words and runs it without a shell, older ones hand it to one:
        // a shell named in it serves both.
        auto session = "/bin/sh -c " + shellQuoted(report + " && exec sleep infinity");
        for (const auto& part : { std::string("/usr/bin/phoc"), std::string("-C"), config, std::string("-E"), session })
            command.push_back(part);
    }
    PipedProcess::Options options;
    options.arguments.assign(command.begin() + 1, command.end());
    options.environment = { "HOME=" + home, "XDG_RUNTIME_DIR=" + _runtime, "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
        "WLR_LIBINPUT_NO_DEVICES=1", "KWIN_COMPOSE=Q", _reaper.mark() };
    options.unset = { "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK", "I3SOCK" };
    options.errorLog = _scratch / "compositor.log";
    _compositor = std::make_unique<PipedProcess>(command.front(), options);
    waitForEnvironment(environmentFile);
}

void WaylandCompositor::waitForEnvironment(const std::string& file)
{
    // Only has to beat a hang: GNOME Shell alone takes half a minute on
    // two busy processors.
    if (!waitForFile(file, std::chrono::seconds(90)))
        throw std::runtime_error(std::string(name(_kind)) + " did not start: " + readFile(_scratch / "compositor.log"));
    std::istringstream lines(readFile(file));
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos)
            _session[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (_kind == Kind::Gnome && !_session["XAUTHORITY"].empty())
        _environment.push_back("XAUTHORITY=" + _session["XAUTHORITY"]);
    _environment.push_back(_reaper.mark());
    for (const char* name : { "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME" }) {
        auto found = _session.find(name);
        // KWin runs no XWayland unless asked: its clients get no DISPLAY.
        if (found == _session.end() && _kind == Kind::KWin && std::string(name) == "DISPLAY")
            continue;
        if (found == _session.end())
            throw std::runtime_error(std::string("the session has no ") + name + ": " + readFile(_scratch / "compositor.log"));
        _environment.push_back(std::string(name) + "=" + found->second);
    }
}

WaylandCompositor::~WaylandCompositor()
{
    kill();
}

void WaylandCompositor::kill()
{
    if (!_compositor || !_compositor->started())
        return;
    std::vector<pid_t> members;
    for (const auto& member : sessionMembers(_compositor->pid()))
        members.push_back(member.pid);
    _reaper.endingThemselves(members);
    ::kill(-_compositor->pid(), SIGKILL);
    _compositor->waitFor(std::chrono::seconds(10));
    // The bus daemon and XWayland are not our children: wait until the
    // whole session has gone, so none of it outlives the test.
    for (int i = 0; i < 200 && ::kill(-_compositor->pid(), 0) == 0; ++i) {
        ::kill(-_compositor->pid(), SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    removeXLocksOf(members);
    _compositor.reset();
}

std::string WaylandCompositor::socket() const
{
    return _session.at("XDG_RUNTIME_DIR") + "/" + _session.at("WAYLAND_DISPLAY");
}

std::string WaylandCompositor::swaySocket() const
{
    auto found = _session.find("SWAYSOCK");
    return found == _session.end() ? std::string() : found->second;
}

std::unique_ptr<PipedProcess> WaylandCompositor::start(const std::string& path, PipedProcess::Options options) const
{
    auto command = asSessionUser();
    command.push_back(path);
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    options.arguments.assign(command.begin() + 1, command.end());
    auto environment = _environment;
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    options.environment = environment;
    options.unset.push_back("WAYLAND_SOCKET");
    // Not the test's own folder, which the session user may not enter (a
    // tree under /root): programs such as foot go back to their folder
    // before they start their child, and fail there.
    if (options.workingFolder.empty())
        options.workingFolder = "/";
    return std::make_unique<PipedProcess>(command.front(), options);
}

void WaylandCompositor::admit(const std::string& path, const std::vector<std::string>& writable) const
{
    // A TempDir is private to its maker; the folders below it are not.
    auto scratch = path;
    auto temporary = std::filesystem::temp_directory_path().string();
    while (scratch.size() > temporary.size() && std::filesystem::path(scratch).parent_path() != temporary)
        scratch = std::filesystem::path(scratch).parent_path().string();
    ::chmod(scratch.c_str(), 0755);
    for (const auto& folder : writable)
        own(folder, 0755);
}

std::string WaylandCompositor::share(const std::string& path) const
{
    auto folder = _scratch / "shared";
    makeFolders(folder);
    ::chmod(folder.c_str(), 0755);
    auto copy = folder + "/" + std::filesystem::path(path).filename().string();
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    return copy;
}

namespace {
// GNOME Shell's name for a window: the application id GTK gives it, else
// its app_id (or X11 class).
constexpr const char* gnomeWindowName = "(w.get_gtk_application_id() || w.get_wm_class())";
} // namespace

std::optional<std::string> WaylandCompositor::activeAppId() const
{
    if (_kind == Kind::Gnome) {
        auto name = evalInShell(std::string("var w = global.display.focus_window; w ? ") + gnomeWindowName + " : \"\"");
        if (!name || name->size() < 2 || *name == "\"\"")
            return std::nullopt;
        return name->substr(1, name->size() - 2);
    }
    if (_kind == Kind::KWin) {
        auto name = runKWinScript("var w = six ? workspace.activeWindow : workspace.activeClient;\n"
                                  "print(MARK + (w ? w.desktopFileName : \"\"));\n");
        if (!name || name->empty())
            return std::nullopt;
        return name;
    }
    Finished finished;
    if (_kind == Kind::Sway)
        finished = runToEnd("/bin/sh",
            { .arguments = { "-c", "swaymsg -s \"$SWAYSOCK\" -t get_tree | /usr/bin/python3 " + shellQuoted(std::string(SUPPORT_DIR) + "/sway_focused.py") },
                .environment = { "SWAYSOCK=" + _session.at("SWAYSOCK") },
                .pipeOutput = true });
    else
        finished = runToEnd(std::string(SUPPORT_DIR) + "/toplevel_client",
            { .arguments = { "active" }, .environment = _environment, .unset = { "WAYLAND_SOCKET" }, .pipeOutput = true });
    if (!exitedWith(finished.status, 0) || finished.output.empty())
        return std::nullopt;
    return firstLine(finished);
}

bool WaylandCompositor::waitUntilActive(const std::string& appId, std::chrono::milliseconds limit) const
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (activeAppId() != appId) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool WaylandCompositor::activate(const std::string& appId) const
{
    // A GTK window counts itself shown a little before the compositor
    // lists it: ask again until it is there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        Finished finished;
        if (_kind == Kind::Gnome) {
            auto done = evalInShell(std::string("var w = global.display.list_all_windows().find(w => ") + gnomeWindowName + " == \""
                + appId + "\"); w ? (w.activate(global.get_current_time()), \"done\") : \"none\"");
            if (done == "\"done\"" && waitUntilActive(appId, std::chrono::milliseconds(500)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (_kind == Kind::KWin) {
            auto done = runKWinScript("var list = six ? workspace.windowList() : workspace.clientList();\n"
                                      "var done = \"none\";\n"
                                      "for (var i = 0; i < list.length; ++i) if (list[i].desktopFileName == \""
                + appId + "\") {\n"
                          "    if (six) workspace.activeWindow = list[i]; else workspace.activeClient = list[i];\n"
                          "    done = \"done\"; break; }\n"
                          "print(MARK + done);\n");
            if (done == "done" && waitUntilActive(appId, std::chrono::milliseconds(500)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (_kind == Kind::Sway)
            finished = runToEnd("/usr/bin/swaymsg",
                { .arguments = { "-q", "-s", _session.at("SWAYSOCK"), "[app_id=\"" + appId + "\"] focus" } });
        else
            finished = runToEnd(std::string(SUPPORT_DIR) + "/toplevel_client",
                { .arguments = { "activate", appId }, .environment = _environment, .unset = { "WAYLAND_SOCKET" } });
        if (exitedWith(finished.status, 0) && waitUntilActive(appId, std::chrono::milliseconds(500)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::optional<std::string> WaylandCompositor::frontTitle() const
{
    Finished finished;
    if (_kind == Kind::Sway)
        finished = runToEnd("/bin/sh",
            { .arguments = { "-c",
                  "swaymsg -s \"$SWAYSOCK\" -t get_tree | /usr/bin/python3 " + shellQuoted(std::string(SUPPORT_DIR) + "/sway_focused.py") + " --title" },
                .environment = { "SWAYSOCK=" + _session.at("SWAYSOCK") },
                .pipeOutput = true });
    else if (_kind == Kind::Phoc)
        finished = runToEnd(std::string(SUPPORT_DIR) + "/toplevel_client",
            { .arguments = { "front" }, .environment = _environment, .unset = { "WAYLAND_SOCKET" }, .pipeOutput = true });
    else
        return std::nullopt;
    if (!exitedWith(finished.status, 0) || finished.output.empty())
        return std::nullopt;
    return firstLine(finished);
}

bool WaylandCompositor::activateTitle(const std::string& title) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        Finished finished;
        if (_kind == Kind::Sway)
            finished = runToEnd("/usr/bin/swaymsg", { .arguments = { "-q", "-s", _session.at("SWAYSOCK"), "[title=\"^" + title + "$\"] focus" } });
        else if (_kind == Kind::Phoc)
            finished = runToEnd(std::string(SUPPORT_DIR) + "/toplevel_client",
                { .arguments = { "activate-title", title }, .environment = _environment, .unset = { "WAYLAND_SOCKET" } });
        else
            return false;
        for (int i = 0; exitedWith(finished.status, 0) && i < 10; ++i) {
            if (frontTitle() == title)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return false;
}

Finished WaylandCompositor::runInSession(const std::string& path, std::vector<std::string> arguments) const
{
    auto command = asSessionUser();
    command.push_back(path);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runToEnd(command.front(),
        { .arguments = { command.begin() + 1, command.end() }, .environment = _environment, .unset = { "WAYLAND_SOCKET" }, .pipeOutput = true });
}

std::optional<std::string> WaylandCompositor::loadKWinScript(const std::string& body, bool keep) const
{
    auto number = std::to_string(++_scripts);
    auto mark = "oberlune-test-script " + number + ": ";
    auto folder = _scratch / "shared";
    makeFolders(folder);
    ::chmod(folder.c_str(), 0755);
    auto path = folder + "/script-" + number + ".js";
    writeFile(path,
        "(function () {\nvar MARK = \"" + mark + "\";\nvar six = typeof workspace.windowList === \"function\";\n" + body + "})();\n");
    ::chmod(path.c_str(), 0644);
    auto name = "oberlune-test-" + number;
    auto call = [&](const std::string& member, const std::vector<std::string>& arguments) {
        std::vector<std::string> all { "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting." + member };
        all.insert(all.end(), arguments.begin(), arguments.end());
        return exitedWith(runInSession("/usr/bin/dbus-send", all).status, 0);
    };
    bool ran = call("loadScript", { "string:" + path, "string:" + name }) && call("start", {});
    if (!keep || !ran)
        call("unloadScript", { "string:" + name });
    if (!ran)
        return std::nullopt;
    return mark;
}

std::optional<std::string> WaylandCompositor::runKWinScript(const std::string& body) const
{
    auto mark = loadKWinScript(body, false);
    if (!mark)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        auto lines = kwinScriptLines(*mark);
        if (!lines.empty())
            return lines.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::optional<std::string> WaylandCompositor::evalInShell(const std::string& expression) const
{
    if (_kind != Kind::Gnome)
        return std::nullopt;
    auto finished = runInSession("/usr/bin/gdbus",
        { "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", expression });
    if (!exitedWith(finished.status, 0))
        return std::nullopt;
    return evalResult(finished.output);
}

std::optional<std::string> WaylandCompositor::startKWinScript(const std::string& body) const
{
    if (_kind != Kind::KWin)
        return std::nullopt;
    return loadKWinScript(body, true);
}

std::vector<std::string> WaylandCompositor::kwinScriptLines(const std::string& mark) const
{
    // KWin prints what its scripts print on its standard error; a line
    // still being written is left for the next look.
    std::vector<std::string> lines;
    auto log = readFile(_scratch / "compositor.log");
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at)) {
        auto end = log.find('\n', at);
        if (end == std::string::npos)
            break;
        lines.push_back(log.substr(at + mark.size(), end - at - mark.size()));
        at = end;
    }
    return lines;
}

std::optional<int> WaylandCompositor::loadedKWinScripts() const
{
    if (_kind != Kind::KWin)
        return std::nullopt;
    // Each loaded script is an object of KWin's: /N on Plasma 5,
    // /Scripting/ScriptN on Plasma 6.
    int count = 0;
    for (const char* path : { "/", "/Scripting" }) {
        auto finished = runInSession("/usr/bin/dbus-send",
            { "--session", "--print-reply", "--dest=org.kde.KWin", path, "org.freedesktop.DBus.Introspectable.Introspect" });
        if (!exitedWith(finished.status, 0))
            return std::nullopt;
        std::istringstream lines(finished.output);
        for (std::string line; std::getline(lines, line);) {
            auto at = line.find("<node name=\"");
            if (at == std::string::npos)
                continue;
            auto name = line.substr(at + 12);
            if (name.rfind("Script", 0) == 0)
                name = name.substr(6);
            if (!name.empty() && name[0] >= '0' && name[0] <= '9')
                ++count;
        }
    }
    return count;
}

std::optional<pid_t> WaylandCompositor::compositorPid() const
{
    if (!_compositor)
        return std::nullopt;
    // The command as /proc tells it: at most 15 characters.
    const auto command = std::string(_kind == Kind::Gnome ? "gnome-shell" : _kind == Kind::KWin ? "kwin_wayland" : name(_kind)).substr(0, 15);
    for (const auto& member : sessionMembers(_compositor->pid()))
        if (member.command == command)
            return member.pid;
    return std::nullopt;
}

bool WaylandCompositor::startedXWayland() const
{
    if (!_compositor)
        return false;
    // Everything the compositor started is in its session.
    for (const auto& member : sessionMembers(_compositor->pid()))
        if (member.command == "Xwayland")
            return true;
    return false;
}

} // namespace helpers
