// Notice to front under Xvfb and openbox: the tests' activation_latency
// program times the launcher, and the same program times the script a user
// would write with xdotool in its place. On sway the tests'
// wayland_activation_latency does the same, against a script that follows
// swaymsg's window events; under KWin Wayland NoticeKWin.cpp times both
// against a user's KWin script. Then, on openbox, mutter and KWin, the time
// until the front holds: managers that give the installer's new window the
// focus take Quillmere's front away again after it came.

#include "bench/Cases.h"
#include "bench/LatencyRows.h"
#include "bench/Process.h"

#include "helpers/Files.h"
#include "helpers/WaylandCompositor.h"
#include "helpers/XServer.h"

#include <filesystem>
#include <sstream>
#include <sys/wait.h>

namespace bench {

namespace {

// Each launch is followed this long; the launcher's second activation
// comes within the first second or not at all.
constexpr int holdWatchMs = 1500;
constexpr double holdTarget = 1000;

// Once per Oberlune window, what a user would write. A window is told apart
// by its id and its process together: ids come back once a client has gone. xdotool's --sync looks again every
// half second. When the benchmark ends the server, a search still waiting
// loses its display and ends.
constexpr const char* userScript = R"(#!/bin/sh
root=${0%/*}
quillmere=$(xdotool search --sync --classname quillmere | head -n 1)
watch() {
    seen=
    while :; do
        for window in $(xdotool search --sync --classname oberlune); do
            pid=$(xdotool getwindowpid "$window") || continue
            case " $seen " in *" $pid:$window "*) continue ;; esac
            seen="$seen $pid:$window"
            xdotool windowactivate "$quillmere"
        done
        sleep 0.01
    done
}
watch &
watcher=$!
"$(find "$root/Software/Install" -name Oberlune.app -print -quit)/Contents/MacOS/Oberlune" >/dev/null
kill "$watcher"
)";

// The same on sway, where a user would follow sway's window events: each
// new window whose app_id is Oberlune brings Quillmere forward.
constexpr const char* swayUserScript = R"(#!/bin/sh
root=${0%/*}
swaymsg -r -m -t subscribe '["window"]' | while read -r event; do
    case $event in
    *'"change": "new"'*'"app_id": "Oberlune"'*) swaymsg -q '[app_id="com.jorvo.Quillmere"] focus' ;;
    esac
done &
watcher=$!
"$(find "$root/Software/Install" -name Oberlune.app -print -quit)/Contents/MacOS/Oberlune" >/dev/null
kill "$watcher"
)";

// "activation latency over 50 launches (ms): median 1.23  min 0.80  p90 2.34  max 5.67"
std::optional<Latency> measure(const std::string& probe, const std::vector<std::string>& environment, const std::string& launcher,
    int launches, std::string& failure, const std::vector<std::string>& asUser = {})
{
    std::vector<std::string> command = asUser;
    for (const auto& part : { probe, launcher, std::to_string(launches) })
        command.push_back(part);
    auto [report, ended] = capture({ command, environment, { "WAYLAND_SOCKET" }, {}, -1 });
    if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0 || report.find("median") == std::string::npos) {
        failure = std::filesystem::path(probe).filename().string() + " failed for " + std::filesystem::path(launcher).filename().string();
        return std::nullopt;
    }
    std::istringstream words(report.substr(report.find("median")));
    std::string word;
    Latency latency;
    while (words >> word) {
        if (word == "median")
            words >> latency.median;
        else if (word == "p90")
            words >> latency.tail;
    }
    return latency;
}

// "front holds over 20 launches, held 20 (ms): median 20.1  min 3.2  p90 30.5  max 41.0"
struct Hold {
    Latency first;
    int held = 0;
    double median = 0;
    double max = 0;
};

std::optional<Hold> measureHold(const Setup& setup, const std::string& display, int launches, std::string& failure)
{
    auto [report, ended] = capture(
        { { setup.noticeProbe, setup.launcher, std::to_string(launches), std::to_string(holdWatchMs) }, { display }, {}, {}, -1 });
    auto line = report.find("front holds");
    if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0 || line == std::string::npos) {
        failure = "activation_latency failed";
        return std::nullopt;
    }
    Hold hold;
    std::istringstream first(report.substr(report.find("median")));
    std::istringstream holds(report.substr(line));
    std::string word;
    while (first >> word && word != "front") {
        if (word == "median")
            first >> hold.first.median;
        else if (word == "p90")
            first >> hold.first.tail;
    }
    while (holds >> word) {
        if (word == "held")
            holds >> hold.held;
        else if (word == "median")
            holds >> hold.median;
        else if (word == "max")
            holds >> hold.max;
    }
    return hold;
}

} // namespace

namespace {

// The program and the GTK3 script it finds beside itself, copied where the
// session's user may run them.
std::string shareProbe(const helpers::WaylandCompositor& session, const std::string& probe)
{
    session.share((std::filesystem::path(probe).parent_path() / "gtk_window.py").string());
    return session.share(probe);
}

void measureNoticeOnSway(const Setup& setup, Table& table, int launches)
{
    auto probe = (std::filesystem::path(setup.noticeProbe).parent_path() / "wayland_activation_latency").string();
    std::string failure;
    std::optional<Latency> ours;
    std::optional<Latency> peer;
    if (!std::filesystem::exists(probe)) {
        failure = "wayland_activation_latency (tests/support) is not built";
    } else {
        // Each in a session of its own, run by the session's user, who must
        // be able to read the launcher's copy and the script.
        auto launcher = setup.scratch + "/sway-launcher";
        auto script = setup.scratch + "/sway-user-script";
        std::filesystem::copy_file(setup.launcher, launcher, std::filesystem::copy_options::overwrite_existing);
        helpers::writeFile(script, swayUserScript, 0755);
        try {
            {
                helpers::WaylandCompositor sway(helpers::WaylandCompositor::Kind::Sway);
                sway.admit(launcher);
                ours = measure(shareProbe(sway, probe), sway.environment(), launcher, launches, failure, helpers::asSessionUser());
            }
            helpers::WaylandCompositor sway(helpers::WaylandCompositor::Kind::Sway);
            sway.admit(script);
            auto environment = sway.environment();
            environment.push_back("SWAYSOCK=" + sway.swaySocket());
            peer = measure(shareProbe(sway, probe), environment, script, launches, failure, helpers::asSessionUser());
        } catch (const std::exception& error) {
            failure = error.what();
        }
        std::filesystem::remove(launcher);
        std::filesystem::remove(script);
    }
    addLatencyRows(table, "Notice to front on sway", "swaymsg script", launches, ours, peer, failure);
}

} // namespace

void measureNotice(const Setup& setup, Table& table)
{
    const char* target = "median ≤ 10 ms, 90th ≤ 20 ms";
    if (setup.noticeProbe.empty() || !std::filesystem::exists(setup.noticeProbe)) {
        table.add({ "Notice to front", "not measured", "", "", target, std::nullopt,
            "activation_latency (tests/support) is not built: configure with LAUNCHER_TESTS on" });
        return;
    }
    const int launches = setup.quick ? 3 : 50;
    auto script = setup.scratch + "/user-script";
    helpers::writeFile(script, userScript, 0755);

    std::string failure;
    std::optional<Latency> ours;
    std::optional<Latency> peer;
    {
        helpers::XServer server;
        ours = measure(setup.noticeProbe, { server.displayVariable() }, setup.launcher, launches, failure);
    }
    if (std::filesystem::exists("/usr/bin/xdotool")) {
        helpers::XServer server;
        peer = measure(setup.noticeProbe, { server.displayVariable() }, script, launches, failure);
    } else {
        failure = "xdotool is not installed";
    }

    addLatencyRows(table, "Notice to front", "xdotool script", launches, ours, peer, failure);
    std::filesystem::remove(script);
    measureNoticeOnSway(setup, table, launches);
    measureNoticeOnKWin(setup, table, launches);
    measureHolds(setup, table);
}

void measureHolds(const Setup& setup, Table& table)
{
    const int launches = setup.quick ? 3 : 20;
    const std::pair<const char*, helpers::WindowManager> managers[] = { { "openbox", helpers::WindowManager::Openbox },
        { "mutter", helpers::WindowManager::Mutter }, { "KWin", helpers::WindowManager::KWin } };
    for (const auto& [name, manager] : managers) {
        std::string failure;
        std::optional<Hold> hold;
        try {
            helpers::XServer server(manager);
            hold = measureHold(setup, server.displayVariable(), launches, failure);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        Row row { std::string("Notice to front holds, ") + name + ", of " + std::to_string(launches), "not measured", "", "",
            "held every time, ≤ " + fixed(holdTarget, 0) + " ms", std::nullopt, failure };
        if (hold) {
            row.ours = "active " + fixed(hold->first.median, 2) + " ms; held " + std::to_string(hold->held) + " of "
                + std::to_string(launches);
            if (hold->held > 0)
                row.ours += ", from median " + fixed(hold->median, 2) + " ms, max " + fixed(hold->max, 2) + " ms";
            row.met = hold->held == launches && hold->max <= holdTarget;
        }
        table.add(row);
    }
}

} // namespace bench
