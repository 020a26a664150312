/*
 * Lays out a medium for the cases and turns a trio of timings into a table row. The three path
 * functions name where copyPrograms puts each program, and the cases start the copies through the
 * same functions, so a name changed here changes for both. compared reads the samples and the
 * rounds' ratios that the cases get from interleave, and gives a verdict only when it has a
 * target.
 */
#include "bench/Cases.h"
#include "bench/Samples.h"

#include <filesystem>

namespace bench {

TreeFacts makeMedium(const Setup& setup, const std::string& root, std::size_t entries, const std::string& installer)
{
    std::filesystem::create_directories(root);
    // A bare executable at the root is its own bundle, so the root is its folder.
    copyPrograms(setup, root);
    return makeTree(root, { entries, installer, 1 });
}

void copyPrograms(const Setup& setup, const std::string& root)
{
    // copy_file throws when the target exists, so root must hold no earlier copies.
    std::filesystem::copy_file(setup.launcher, launcherIn(root));
    std::filesystem::copy_file(setup.staticFloor, staticFloorIn(root));
    std::filesystem::copy_file(setup.dynamicFloor, dynamicFloorIn(root));
}

std::string launcherIn(const std::string& root)
{
    return root + "/Launcher";
}

std::string staticFloorIn(const std::string& root)
{
    return root + "/Floor";
}

std::string dynamicFloorIn(const std::string& root)
{
    return root + "/Floor (dynamic)";
}

namespace {

// The median of the rounds' ratios, with their quartiles.
std::string ratioFigure(const Samples& ratios)
{
    return fixed(ratios.median(), 2) + "× (" + fixed(ratios.quantile(0.25), 2) + "–" + fixed(ratios.quantile(0.75), 2) + ")";
}

} // namespace

Row compared(std::string name, const Trio& trio, double floorTarget, std::string peerName)
{
    auto figure = [](const Samples& samples) {
        return "median " + milliseconds(samples.median()) + ", min " + milliseconds(samples.minimum());
    };
    Row row { std::move(name), figure(trio.ours), peerName + ": " + figure(trio.peer), ratioFigure(trio.oursOverPeer), "",
        std::nullopt, "", figure(trio.floor), ratioFigure(trio.oursOverFloor) };
    if (floorTarget > 0) {
        row.target = "≤ " + fixed(floorTarget, 2) + "× floor";
        // With a target of 1.10, a median ratio of 1.21 is not met, and the note says 10% over:
        // (1.21 / 1.10 - 1) × 100.
        auto ratio = trio.oursOverFloor.median();
        row.met = ratio <= floorTarget;
        if (!*row.met)
            row.note = "median ratio to the floor " + fixed(ratio, 2) + "×, " + fixed((ratio / floorTarget - 1) * 100, 0)
                + "% over the target";
    }
    return row;
}

} // namespace bench
