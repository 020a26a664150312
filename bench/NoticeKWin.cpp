// Notice to front under KWin Wayland. KWin offers its clients no list of
// toplevels, so both moments are taken inside KWin itself: a script of the
// benchmark's own prints the clock when KWin tells its scripts of each new
// window and of each window it activates. The launcher hears of a new
// window from its own script, connected after ours, so the first moment
// comes before it can know.

#include "bench/Cases.h"
#include "bench/LatencyRows.h"

#include "helpers/Files.h"
#include "helpers/WaylandCompositor.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto limit = std::chrono::seconds(20);
const std::string quillmereId = "com.jorvo.Quillmere";
const std::string bystanderId = "Bystander";

// "added 1734567890123 Oberlune": what happened, KWin's clock in
// milliseconds, the window's desktop file name (its app_id). Connected
// before the launcher's script, so its handlers run first. KWin's script
// engine offers no finer clock than Date.now() (no performance.now()).
constexpr const char* measuringScript = R"(
function name(w) { return w ? String(w.desktopFileName || "") : ""; }
function stamp(what, w) { print(MARK + what + " " + Date.now() + " " + name(w)); }
function added(w) { if (w) stamp("added", w); }
function removed(w) { if (w) stamp("removed", w); }
function activated(w) { stamp("active", w); }
if (six) {
    workspace.windowAdded.connect(added);
    workspace.windowRemoved.connect(removed);
    workspace.windowActivated.connect(activated);
} else {
    workspace.clientAdded.connect(added);
    workspace.clientRemoved.connect(removed);
    workspace.clientActivated.connect(activated);
}
print(MARK + "ready 0 ");
)";

// What a KDE user would write in the launcher's place: a KWin script that
// brings Quillmere forward whenever an Oberlune window opens, loaded for
// as long as the installer runs.
constexpr const char* userScript = R"(#!/bin/sh
root=${0%/*}
script=$(mktemp --suffix=.js) || exit 1
cat >"$script" <<'EOF'
var six = typeof workspace.windowList === "function";
function front(w) {
    if (!w || w.desktopFileName != "Oberlune")
        return;
    var all = six ? workspace.windowList() : workspace.clientList();
    for (var i = 0; i < all.length; ++i) {
        if (all[i].desktopFileName != "com.jorvo.Quillmere")
            continue;
        if (six)
            workspace.activeWindow = all[i];
        else
            workspace.activeClient = all[i];
        break;
    }
}
if (six)
    workspace.windowAdded.connect(front);
else
    workspace.clientAdded.connect(front);
EOF
kwin() { dbus-send --session --print-reply --dest=org.kde.KWin /Scripting "org.kde.kwin.Scripting.$@" >/dev/null; }
kwin loadScript "string:$script" string:oberlune-front && kwin start
"$(find "$root/Software/Install" -name Oberlune.app -print -quit)/Contents/MacOS/Oberlune" >/dev/null
status=$?
kwin unloadScript string:oberlune-front
rm -f "$script"
exit $status
)";

struct Event {
    std::string what;
    double at = 0;
    std::string app;
};

Event parse(const std::string& line)
{
    Event event;
    std::istringstream words(line);
    words >> event.what >> event.at;
    std::getline(words >> std::ws, event.app);
    return event;
}

// The measuring script's lines, read again as KWin prints them.
class Events {
public:
    explicit Events(const helpers::WaylandCompositor& kwin)
        : _kwin(kwin)
    {
        auto mark = kwin.startKWinScript(measuringScript);
        if (!mark)
            throw std::runtime_error("KWin would not run the measuring script");
        _mark = *mark;
        waitFor(0, [](const Event& event) { return event.what == "ready"; }, "the measuring script did not run");
    }

    std::size_t count() { return read().size(); }

    // The index of the first event from `from` on that `wanted` takes.
    std::size_t waitFor(std::size_t from, const std::function<bool(const Event&)>& wanted, const std::string& otherwise)
    {
        auto deadline = Clock::now() + limit;
        for (;;) {
            const auto& events = read();
            for (auto i = from; i < events.size(); ++i)
                if (wanted(events[i]))
                    return i;
            if (Clock::now() > deadline)
                throw std::runtime_error(otherwise);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const Event& operator[](std::size_t index) const { return _events.at(index); }

private:
    const std::vector<Event>& read()
    {
        auto lines = _kwin.kwinScriptLines(_mark);
        for (auto i = _events.size(); i < lines.size(); ++i)
            _events.push_back(parse(lines[i]));
        return _events;
    }

    const helpers::WaylandCompositor& _kwin;
    std::string _mark;
    std::vector<Event> _events;
};

std::function<bool(const Event&)> is(const std::string& what, const std::string& app)
{
    return [=](const Event& event) { return event.what == what && event.app == app; };
}

// A GTK3 window of the session's, once GTK has shown it.
std::unique_ptr<helpers::PipedProcess> showWindow(
    const helpers::WaylandCompositor& kwin, const std::string& gtkWindow, std::vector<std::string> arguments)
{
    auto window = kwin.start(gtkWindow, { .arguments = arguments, .pipeInput = true, .pipeOutput = true });
    if (window->readLine(limit) != "shown")
        throw std::runtime_error("the GTK window " + arguments.front() + " did not show");
    return window;
}

// A medium with `front` (the launcher or the user's script) as its
// Launcher, whose installer opens an Oberlune window for every "next" line
// and ends on any other; each window closes on the "exit" line after it.
void layMedium(const std::string& root, const std::string& front, const std::string& gtkWindow)
{
    std::filesystem::remove_all(root);
    helpers::makeFolders(root);
    std::filesystem::copy_file(front, root + "/Launcher");
    std::filesystem::permissions(root + "/Launcher", std::filesystem::perms(0755));
    auto macos = root + "/Software/Install/Bench/Oberlune.app/Contents/MacOS";
    helpers::makeFolders(macos);
    helpers::writeFile(macos + "/Oberlune",
        "#!/bin/sh\nwhile read -r word && [ \"$word\" = next ]; do '" + gtkWindow + "' Oberlune >/dev/null; done\n", 0755);
}

void tell(helpers::PipedProcess& launcher, const std::string& line)
{
    if (!launcher.writeLine(line))
        throw std::runtime_error("the installer no longer listens");
}

// Each launch: the Oberlune window before closed, the bystander in front,
// a new Oberlune window, and the time until Quillmere is active. The
// installer ends once the last has closed.
void timeRounds(const helpers::WaylandCompositor& kwin, Events& events, helpers::PipedProcess& launcher, int launches,
    std::vector<double>& samples)
{
    for (int round = 0; round < launches; ++round) {
        if (round > 0) {
            auto before = events.count();
            tell(launcher, "exit");
            events.waitFor(before, is("removed", "Oberlune"), "the Oberlune window did not close");
        }
        if (!kwin.activate(bystanderId))
            throw std::runtime_error("the bystander did not get the focus");
        auto before = events.count();
        tell(launcher, "next");
        auto added = events.waitFor(before, is("added", "Oberlune"), "KWin listed no Oberlune window");
        auto active = events.waitFor(added, is("active", quillmereId), "Quillmere was not activated");
        samples.push_back(events[active].at - events[added].at);
    }
    // The window may read more than its line: the installer's word comes
    // once it has gone.
    auto before = events.count();
    tell(launcher, "exit");
    events.waitFor(before, is("removed", "Oberlune"), "the last Oberlune window did not close");
    tell(launcher, "done");
}

// " (NAME's window had ended, signal 15)" when it had.
std::string ended(const std::string& name, helpers::PipedProcess& window)
{
    auto status = window.waitFor(std::chrono::milliseconds(0));
    if (!status)
        return "";
    auto how = WIFSIGNALED(*status) ? "signal " + std::to_string(WTERMSIG(*status)) : "status " + std::to_string(WEXITSTATUS(*status));
    return " (" + name + "'s window had ended, " + how + ")";
}

// Milliseconds from KWin telling its scripts of each new Oberlune window to
// its activating Quillmere, in a fresh KWin session, with `front` in the
// launcher's place.
std::vector<double> timeLaunches(const std::string& front, const std::string& gtkSource, const std::string& medium, int launches)
{
    helpers::WaylandCompositor kwin(helpers::WaylandCompositor::Kind::KWin);
    Events events(kwin);
    auto gtkWindow = kwin.share(gtkSource);
    auto quillmere = showWindow(kwin, gtkWindow, { quillmereId, "--application-id", quillmereId });
    auto bystander = showWindow(kwin, gtkWindow, { bystanderId });
    events.waitFor(0, is("added", quillmereId), "KWin did not list Quillmere");
    events.waitFor(0, is("added", bystanderId), "KWin did not list the bystander");

    layMedium(medium, front, gtkWindow);
    kwin.admit(medium);
    auto launcher = kwin.start(medium + "/Launcher", { .pipeInput = true });
    // Only a script that runs before the first Oberlune opens can see it
    // open; KWin runs scripts in the order they were started, and the
    // bystander's activation below is one of ours.
    auto deadline = Clock::now() + limit;
    while (kwin.loadedKWinScripts().value_or(0) < 2) {
        if (Clock::now() > deadline || !launcher->isRunning())
            throw std::runtime_error("no KWin script came from " + std::filesystem::path(front).filename().string());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::vector<double> samples;
    try {
        timeRounds(kwin, events, *launcher, launches, samples);
    } catch (const std::runtime_error& error) {
        // A wait that ran out because our own windows had gone (something
        // else on a shared machine may end them) says so.
        auto when = samples.size() < static_cast<std::size_t>(launches)
            ? " in launch " + std::to_string(samples.size() + 1) + " of " + std::to_string(launches)
            : std::string(" after the last launch");
        throw std::runtime_error(error.what() + when + ended("Quillmere", *quillmere) + ended("the bystander", *bystander));
    }
    if (!helpers::exitedWith(launcher->waitFor(limit), 0))
        throw std::runtime_error(std::filesystem::path(front).filename().string() + " did not end cleanly with its installer");
    return samples;
}

} // namespace

void measureNoticeOnKWin(const Setup& setup, Table& table, int launches)
{
    auto gtkWindow = (std::filesystem::path(setup.noticeProbe).parent_path() / "gtk_window.py").string();
    auto script = setup.scratch + "/kwin-user-script";
    auto medium = setup.scratch + "/kwin-medium";
    helpers::writeFile(script, userScript, 0755);
    std::string failure;
    std::optional<Latency> ours;
    std::optional<Latency> peer;
    // Each in a session of its own; a failure of ours leaves the peer's to
    // be measured.
    try {
        ours = latencyOf(timeLaunches(setup.launcher, gtkWindow, medium, launches));
    } catch (const std::exception& error) {
        failure = std::string("launcher: ") + error.what();
    }
    try {
        peer = latencyOf(timeLaunches(script, gtkWindow, medium, launches));
    } catch (const std::exception& error) {
        failure += (failure.empty() ? "" : "; ") + std::string("KWin script: ") + error.what();
    }
    std::error_code ignored;
    std::filesystem::remove_all(medium, ignored);
    std::filesystem::remove(script, ignored);
    addLatencyRows(table, "Notice to front under KWin Wayland", "KWin script", launches, ours, peer, failure);
}

void measureKWin(const Setup& setup, Table& table)
{
    measureNoticeOnKWin(setup, table, setup.quick ? 3 : 50);
}

} // namespace bench
