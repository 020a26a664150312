// The whole run on a small medium whose installer ends at once, against
// the floor program (dynamic, as the launcher is) and the shell line a user
// would write for the same job; and the launcher started through the
// dynamic loader against the same launcher started directly.

#include "bench/Cases.h"
#include "bench/Process.h"
#include "bench/Samples.h"

#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>

namespace bench {

namespace {
constexpr double floorTarget = 1.10;
constexpr double loaderTarget = 1.05;
constexpr const char* loader = "/lib64/ld-linux-x86-64.so.2";
constexpr const char* userScript
    = "exec \"$(find Software/Install -name Oberlune.app -print -quit)/Contents/MacOS/Oberlune\"";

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
}

} // namespace bench
