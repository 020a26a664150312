// The whole run on a small medium whose installer ends at once, against
// the shell line a user would write for the same job.

#include "bench/Cases.h"
#include "bench/Process.h"
#include "bench/Samples.h"

#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>

namespace bench {

namespace {
constexpr double target = 0.5;
constexpr const char* userScript
    = "exec \"$(find Software/Install -name Oberlune.app -print -quit)/Contents/MacOS/Oberlune\"";
} // namespace

void measureStartup(const Setup& setup, Table& table)
{
    const std::size_t runs = setup.quick ? 1 : 41;
    auto root = setup.scratch + "/startup";
    makeMedium(setup, root, 20, setup.quitter);

    auto expectSuccess = [](const Ended& ended, const char* what) {
        if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0)
            throw std::runtime_error(std::string(what) + " did not end with status 0");
        return ended.seconds;
    };
    auto ours = [&] { return expectSuccess(run({ { launcherIn(root) }, {}, { "DISPLAY" }, root, -1 }), "the launcher"); };
    auto peer = [&] { return expectSuccess(run({ { "/bin/sh", "-c", userScript }, {}, {}, root, -1 }), "the shell line"); };
    table.add(compared("Start-up, small medium", interleave(runs, ours, peer), target, "sh + find"));
    std::filesystem::remove_all(root);
}

} // namespace bench
