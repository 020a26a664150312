#include "bench/Cases.h"
#include "bench/Samples.h"

#include <filesystem>

namespace bench {

TreeFacts makeMedium(const Setup& setup, const std::string& root, std::size_t entries, const std::string& installer)
{
    std::filesystem::create_directories(root);
    // A bare executable at the root is its own bundle, so the root is its folder.
    std::filesystem::copy_file(setup.launcher, launcherIn(root));
    return makeTree(root, { entries, installer, 1 });
}

std::string launcherIn(const std::string& root)
{
    return root + "/Launcher";
}

Row compared(std::string name, const Pair& pair, double target, std::string peerName)
{
    auto ratio = pair.ours.minimum() / pair.peer.minimum();
    auto medianRatio = pair.ours.median() / pair.peer.median();
    auto figure = [](const Samples& samples) {
        return "min " + milliseconds(samples.minimum()) + ", median " + milliseconds(samples.median());
    };
    Row row { std::move(name), figure(pair.ours), peerName + ": " + figure(pair.peer),
        fixed(ratio, 2) + "× (median " + fixed(medianRatio, 2) + "×)", "", std::nullopt, "" };
    if (target > 0) {
        row.target = "≤ " + fixed(target, 2) + "×";
        row.met = ratio <= target;
        if (!*row.met)
            row.note = "minimum ratio " + fixed(ratio, 2) + "×, " + fixed((ratio / target - 1) * 100, 0) + "% over the target";
    }
    return row;
}

} // namespace bench
