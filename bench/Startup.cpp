// The whole run on a small medium whose installer ends at once, against
// the shell line a user would write for the same job; and how long the
// installer takes to start with each desktop there, against none.
// the floor program (dynamic, as the launcher is) and the shell line a user
// would write for the same job; and the launcher started through the
// dynamic loader against the same launcher started directly.

#include "bench/Cases.h"
#include "bench/Process.h"
#include "bench/Samples.h"

#include "helpers/WaylandCompositor.h"
#include "helpers/XServer.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <stdexcept>
#include <sys/wait.h>

namespace bench {

namespace {
constexpr double floorTarget = 1.10;
constexpr double loaderTarget = 1.05;
constexpr const char* loader = "/lib64/ld-linux-x86-64.so.2";
constexpr const char* userScript
    = "exec \"$(find Software/Install -name Oberlune.app -print -quit)/Contents/MacOS/Oberlune\"";

// The desktop's variables emptied: what the launcher sees in a session
// without a desktop, everything else alike.
const std::vector<std::string> noDesktop = { "DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=" };

// Seconds from just before the launcher is started to its installer's
// first instruction, as the installer noted it in `stamp`.
double secondsToInstaller(const std::string& stamp, const std::function<void()>& runLauncher)
{
    std::filesystem::remove(stamp);
    auto started = std::chrono::steady_clock::now();
    runLauncher();
    std::ifstream in(stamp);
    long long nanoseconds = 0;
    if (!(in >> nanoseconds))
        throw std::runtime_error("the installer noted no start");
    // steady_clock is CLOCK_MONOTONIC, which the installer read.
    auto since = std::chrono::nanoseconds(nanoseconds) - started.time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

void expectSuccess(const std::optional<int>& status, const char* what)
{
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error(std::string(what) + " did not end with status 0");
}

// From an strace log of the launcher (-f -ttt): the installer's execve and
// the launcher's reads on its Wayland socket. On wlroots the first listing
// is complete with the second read that carries anything: the first brings
// the registry's globals and the answer to the round trip after them, the
// second the toplevels listed on the bind and the answer to the round trip
// after that. Seconds from the installer's start to then; no value when
// the log does not show both.
std::optional<double> listingAfterInstaller(const std::string& log)
{
    std::ifstream in(log);
    std::string line;
    std::optional<double> installer;
    std::string socket;
    std::vector<double> reads;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long pid = 0;
        double at = 0;
        std::string call;
        fields >> pid >> at;
        std::getline(fields >> std::ws, call);
        if (call.rfind("execve(", 0) == 0 && call.find("/Contents/MacOS/Oberlune\"") != std::string::npos && call.find("= 0") != std::string::npos)
            installer = at;
        else if (call.rfind("connect(", 0) == 0 && call.find("wayland") != std::string::npos && call.find("= 0") != std::string::npos)
            socket = call.substr(8, call.find(',') - 8);
        else if (!socket.empty() && call.rfind("recvmsg(" + socket + ",", 0) == 0 && call.find("= -1") == std::string::npos)
            reads.push_back(at);
    }
    if (!installer || reads.size() < 2)
        return std::nullopt;
    return reads[1] - *installer;
}

Row waylandMargin(const Setup& setup, const helpers::WaylandCompositor& session, const std::string& root, const std::string& stamps,
    const std::string& stampVariable)
{
    const std::size_t runs = setup.quick ? 3 : 21;
    Row row { "First listing after the installer's start, sway (under strace)", "", "", "", "", std::nullopt, "" };
    if (!std::filesystem::exists("/usr/bin/strace")) {
        row.ours = "not measured";
        row.note = "no strace";
        return row;
    }
    Samples margins;
    auto log = stamps + "/strace.log";
    for (std::size_t i = 0; i < runs; ++i) {
        std::filesystem::remove(log);
        auto traced = session.start("/usr/bin/strace",
            // With seccomp-bpf only the calls traced stop the process.
            { .arguments = { "-f", "--seccomp-bpf", "-ttt", "-e", "trace=execve,connect,recvmsg", "-o", log, launcherIn(root) },
                .environment = { stampVariable } });
        expectSuccess(traced->waitFor(std::chrono::seconds(60)), "the traced launcher");
        if (auto margin = listingAfterInstaller(log))
            margins.add(*margin);
    }
    if (margins.empty()) {
        row.ours = "not measured";
        row.note = "the trace showed no listing";
        return row;
    }
    row.ours = "min " + milliseconds(margins.minimum()) + ", median " + milliseconds(margins.median());
    row.note = "an installer window listed before this is taken as running (strace slows the calls it traces, so this is high)";
    return row;
}

// Within a tenth of the start with no desktop at all.
constexpr double installerTarget = 1.1;

// The installer's start beside the start with no desktop, by the median of
// the ratios of each round's two runs (taken one right after the other, so
// that a burst of load on this shared machine falls on both), with the
// median of their differences.
Row pairedRow(std::string name, const Pair& pair)
{
    Samples ratios;
    Samples differences;
    const auto& ours = pair.ours.values();
    const auto& peer = pair.peer.values();
    for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i) {
        ratios.add(ours[i] / peer[i]);
        differences.add(ours[i] - peer[i]);
    }
    auto ratio = ratios.median();
    auto difference = differences.median();
    Row row { std::move(name), "median " + milliseconds(pair.ours.median()), "no desktop: median " + milliseconds(pair.peer.median()),
        fixed(ratio, 2) + "× (median of pairs; " + (difference < 0 ? "-" : "+") + milliseconds(std::abs(difference)) + ")",
        "≤ " + fixed(installerTarget, 2) + "×", ratio <= installerTarget, "" };
    if (!*row.met)
        row.note = "median ratio of pairs " + fixed(ratio, 2) + "×, " + fixed((ratio / installerTarget - 1) * 100, 0) + "% over the target";
    return row;
}

void measureInstallerStart(const Setup& setup, Table& table, const std::string& root)
{
    const std::size_t runs = setup.quick ? 3 : 41;
    auto stamps = root + "/stamps";
    std::filesystem::create_directories(stamps);
    auto stamp = stamps + "/started";
    const std::string stampVariable = "BENCH_STAMP=" + stamp;

    try {
        helpers::XServer server;
        auto launch = [&](std::vector<std::string> environment) {
            return [&, environment] {
                return secondsToInstaller(stamp, [&] {
                    auto ended = run({ { launcherIn(root) }, environment, { "WAYLAND_DISPLAY", "WAYLAND_SOCKET" }, root, -1 });
                    expectSuccess(ended.status, "the launcher");
                });
            };
        };
        auto pair = interleave(runs, launch({ server.displayVariable(), stampVariable }),
            launch({ "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", stampVariable }));
        table.add(pairedRow("Installer's start, Xvfb + openbox", pair));
    } catch (const std::exception& failure) {
        table.add({ "Installer's start, Xvfb + openbox", "not measured", "", "", "", std::nullopt, failure.what() });
    }

    using Kind = helpers::WaylandCompositor::Kind;
    for (auto kind : { Kind::Sway, Kind::KWin, Kind::Gnome }) {
        std::string name = std::string("Installer's start, ") + helpers::WaylandCompositor::name(kind);
        if (setup.quick && kind != Kind::Sway)
            continue;
        try {
            helpers::WaylandCompositor session(kind);
            session.admit(root, { stamps });
            auto launch = [&](bool desktop) {
                return [&, desktop] {
                    return secondsToInstaller(stamp, [&] {
                        auto environment = desktop ? std::vector<std::string> {} : noDesktop;
                        environment.push_back(stampVariable);
                        auto launcher = session.start(launcherIn(root), { .environment = environment });
                        expectSuccess(launcher->waitFor(std::chrono::seconds(60)), "the launcher");
                    });
                };
            };
            auto pair = interleave(runs, launch(true), launch(false));
            table.add(pairedRow(name, pair));
            if (kind == Kind::Sway)
                table.add(waylandMargin(setup, session, root, stamps, stampVariable));
        } catch (const std::exception& failure) {
            table.add({ name, "not measured", "", "", "", std::nullopt, failure.what() });
        }
    }
}

double expectSuccess(const Ended& ended, const std::string& what)
{
    if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0)
        throw std::runtime_error(what + " did not end with status 0");
    return ended.seconds;
}
} // namespace

void measureStartup(const Setup& setup, Table& table)
{
    const std::size_t runs = setup.quick ? 3 : 121;
    auto root = setup.scratch + "/startup";
    makeMedium(setup, root, 20, setup.quitter);

    auto ours = [&] { return expectSuccess(run({ { launcherIn(root) }, {}, { "DISPLAY" }, root, -1 }), "the launcher"); };
    auto floor = [&] { return expectSuccess(run({ { dynamicFloorIn(root) }, {}, {}, root, -1 }), "the floor"); };
    auto peer = [&] { return expectSuccess(run({ { "/bin/sh", "-c", userScript }, {}, {}, root, -1 }), "the shell line"); };
    table.add(compared("Start-up, small medium", interleave(runs, ours, floor, peer), floorTarget, "sh + find"));

    if (std::filesystem::exists(loader)) {
        auto throughLoader = [&] {
            return expectSuccess(run({ { loader, launcherIn(root) }, {}, { "DISPLAY" }, root, -1 }), "the launcher through the loader");
        };
        auto pair = interleave(runs, throughLoader, ours);
        auto ratio = pair.oursOverPeer.median();
        table.add({ "Start-up through the loader", "median " + milliseconds(pair.ours.median()),
            "started directly: median " + milliseconds(pair.peer.median()),
            fixed(ratio, 2) + "× (" + fixed(pair.oursOverPeer.quantile(0.25), 2) + "–"
                + fixed(pair.oursOverPeer.quantile(0.75), 2) + ")",
            "≤ " + fixed(loaderTarget, 2) + "× direct", ratio <= loaderTarget, "", "", "" });
    }
    std::filesystem::remove_all(root);

    auto stamped = setup.scratch + "/installer-start";
    makeMedium(setup, stamped, 20, setup.stamp);
    measureInstallerStart(setup, table, stamped);
    std::filesystem::remove_all(stamped);
}

} // namespace bench
