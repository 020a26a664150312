// An installer's output flowing through the launcher's pipe, against the
// floor program (a 1 MiB pipe drained by blocking splice calls) and the
// same installer piped into cat.

#include "bench/Cases.h"
#include "bench/Process.h"
#include "bench/Samples.h"

#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>

namespace bench {

namespace {

struct Writer {
    const char* label;
    std::size_t chunk;
};

// The shifts give 1,048,576 and 4,096 bytes a write, so the second case needs 256 times as many
// writes for the same amount.
constexpr Writer writers[] = { { "1 MiB writes", 1 << 20 }, { "4 KiB writes", 4 << 10 } };
constexpr double floorTarget = 1.10;

} // namespace

void measureDrain(const Setup& setup, Table& table)
{
    const std::size_t runs = setup.quick ? 1 : 21;
    // The shifts are done in std::size_t: 64 << 20 is 67,108,864 bytes for a quick run and 1 << 30
    // is 1,073,741,824 for a full one.
    const std::size_t bytes = setup.quick ? std::size_t { 64 } << 20 : std::size_t { 1 } << 30;
    auto root = setup.scratch + "/drain";
    makeMedium(setup, root, 20, setup.writer);
    const std::string amount = bytes >= (1u << 30) ? std::to_string(bytes >> 30) + " GiB" : std::to_string(bytes >> 20) + " MiB";

    for (const auto& writer : writers) {
        // All three contenders get these two variables, so each round moves the same bytes in the
        // same chunk size.
        std::vector<std::string> environment { "BENCH_WRITE_CHUNK=" + std::to_string(writer.chunk),
            "BENCH_WRITE_BYTES=" + std::to_string(bytes) };
        auto ours = [&] {
            auto ended = run({ { launcherIn(root) }, environment, { "DISPLAY" }, {}, -1 });
            // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a
            // failed round throws rather than leave a misleading time among the samples.
            if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0)
                throw std::runtime_error("the launcher did not end with status 0");
            return ended.seconds;
        };
        auto floor = [&] {
            auto ended = run({ { staticFloorIn(root) }, environment, {}, {}, -1 });
            if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0)
                throw std::runtime_error("the floor did not end with status 0");
            return ended.seconds;
        };
        auto peer = [&] {
            // The argument after the script becomes $0, and the quotes keep a path with spaces
            // whole. The time includes starting the shell and cat.
            auto ended = run({ { "/bin/sh", "-c", "\"$0\" | cat >/dev/null", setup.writer }, environment, {}, {}, -1 });
            if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0)
                throw std::runtime_error("the cat pipe did not end with status 0");
            return ended.seconds;
        };
        table.add(compared("Drain " + amount + ", " + writer.label, interleave(runs, ours, floor, peer), floorTarget,
            "writer | cat"));
    }
    std::filesystem::remove_all(root);
}

} // namespace bench
