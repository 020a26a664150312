// What the launcher costs while it sits idle with nothing found: voluntary
// context switches and CPU ticks over a quiet stretch, without a display
// and with Xvfb and openbox.

#include "bench/Cases.h"
#include "bench/Process.h"

#include "helpers/XServer.h"

#include <filesystem>
#include <thread>

namespace bench {

namespace {

Row idleRow(const Setup& setup, const std::string& label, const Command& command)
{
    const auto stretch = setup.quick ? std::chrono::seconds(1) : std::chrono::seconds(10);
    Process launcher(command);
    launcher.waitUntilIdle();
    // Whatever start-up left in flight (replies from the X server) settles
    // first; the stretch measured is the idle one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    launcher.waitUntilIdle();
    auto before = activityOf(launcher.pid());
    std::this_thread::sleep_for(stretch);
    auto after = activityOf(launcher.pid());
    launcher.kill();

    auto switches = after.voluntarySwitches - before.voluntarySwitches;
    auto ticks = after.ticks - before.ticks;
    return { "Idle " + std::to_string(stretch.count()) + " s, " + label,
        std::to_string(switches) + " switches, " + std::to_string(ticks) + " ticks", "", "", "0 and 0",
        switches == 0 && ticks == 0, "" };
}

} // namespace

void measureIdle(const Setup& setup, Table& table)
{
    auto root = setup.scratch + "/idle";
    hideInstaller(makeMedium(setup, root, 20, setup.quitter));

    table.add(idleRow(setup, "no display", { { launcherIn(root) }, {}, { "DISPLAY", "WAYLAND_DISPLAY" }, {}, -1 }));
    try {
        helpers::XServer server;
        table.add(idleRow(setup, "Xvfb + openbox", { { launcherIn(root) }, { server.displayVariable() }, {}, {}, -1 }));
    } catch (const std::exception& failure) {
        table.add({ "Idle, Xvfb + openbox", "not measured", "", "", "0 and 0", std::nullopt, failure.what() });
    }
    std::filesystem::remove_all(root);
}

} // namespace bench
