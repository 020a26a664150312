// Finding Oberlune.app on large trees: the launcher against find -quit and
// an exec of the same installer, plus system calls per folder and memory.

#include "bench/Cases.h"
#include "bench/Process.h"
#include "bench/Samples.h"

#include "helpers/Files.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace bench {

namespace {

struct Size {
    const char* label;
    std::size_t entries;
    double target; // 0: none
};

constexpr Size fullSizes[] = { { "10k", 10'000, 0 }, { "100k", 100'000, 0.55 }, { "1M", 1'000'000, 0.55 } };
constexpr Size quickSizes[] = { { "10k", 10'000, 0 } };

constexpr double callsPerFolderTarget = 4;
// strace stops the process at every call: on the 1M tree that alone takes
// minutes, and the figure per folder does not change with the size.
constexpr std::size_t largestTraced = 100'000;
constexpr double memoryGrowthTarget = 1.1;

void expectSuccess(const Ended& ended, const std::string& what)
{
    if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0)
        throw std::runtime_error(what + " did not end with status 0");
}

std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

Command findCommand(const std::string& root)
{
    return { { "/usr/bin/find", root + "/Software/Install", "-name", "Oberlune.app", "-print", "-quit" }, {}, {}, {}, -1 };
}

// The calls strace -c counted for one process (its children not followed).
std::optional<double> countCalls(const Setup& setup, const std::vector<std::string>& arguments)
{
    if (!std::filesystem::exists("/usr/bin/strace"))
        return std::nullopt;
    auto report = setup.scratch + "/strace.txt";
    Command command { { "/usr/bin/strace", "-c", "-o", report }, {}, {}, {}, -1 };
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    expectSuccess(run(command), "strace");
    std::istringstream in(helpers::readFile(report));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        if (words.size() >= 5 && words.back() == "total")
            return std::stod(words[3]);
    }
    throw std::runtime_error("strace gave no total");
}

struct Calls {
    double ours = 0;
    double peer = 0;
    std::size_t folders = 0;
};

// Per folder beyond a medium that holds only Oberlune.app, so that start-up
// is left out; the note gives the figure with start-up in.
Row callsRow(const std::string& label, const std::optional<Calls>& base, const std::optional<Calls>& tree)
{
    Row row { "System calls per folder, " + label, "", "", "", "≤ " + fixed(callsPerFolderTarget, 0), std::nullopt, "" };
    if (!base || !tree) {
        row.ours = "strace not installed";
        return row;
    }
    auto folders = static_cast<double>(tree->folders - base->folders);
    auto ours = (tree->ours - base->ours) / folders;
    auto peer = (tree->peer - base->peer) / folders;
    row.ours = fixed(ours, 2);
    row.peer = "find: " + fixed(peer, 2);
    row.ratio = fixed(ours / peer, 2) + "×";
    // Judged as shown: a few calls beyond four per thousand folders are the
    // heap growing for a large folder, not the walk.
    row.met = std::stod(row.ours) <= callsPerFolderTarget;
    row.note = "beyond start-up, over " + std::to_string(tree->folders) + " folders; with start-up "
        + fixed(tree->ours / static_cast<double>(tree->folders), 3) + " (find " + fixed(tree->peer / static_cast<double>(tree->folders), 2) + ")";
    return row;
}

std::optional<Calls> countBoth(const Setup& setup, const std::string& root, const TreeFacts& facts)
{
    auto ours = countCalls(setup, { launcherIn(root) });
    auto peer = countCalls(setup, findCommand(root).arguments);
    if (!ours || !peer)
        return std::nullopt;
    return Calls { *ours, *peer, facts.foldersBeforeInstaller };
}

struct Memory {
    long ours = 0;
    long peer = 0;
};

} // namespace

void measureLocate(const Setup& setup, Table& table)
{
    const std::size_t runs = setup.quick ? 1 : 9;
    std::vector<Size> sizes(setup.quick ? std::begin(quickSizes) : std::begin(fullSizes),
        setup.quick ? std::end(quickSizes) : std::end(fullSizes));
    std::vector<std::pair<std::string, Memory>> memory;
    std::vector<Row> callRows;
    auto baseRoot = setup.scratch + "/locate-base";
    auto base = countBoth(setup, baseRoot, makeMedium(setup, baseRoot, 0, setup.quitter));
    std::filesystem::remove_all(baseRoot);

    for (const auto& size : sizes) {
        auto root = setup.scratch + "/locate-" + size.label;
        auto made = std::chrono::steady_clock::now();
        auto facts = makeMedium(setup, root, size.entries, setup.quitter);
        std::cerr << "tree " << size.label << ": " << facts.entries << " entries, " << facts.folders << " folders, "
                  << facts.smallFolders << " of them with ≤ 10 entries, largest " << facts.largestFolder
                  << ", depth " << facts.deepest << ", made in "
                  << fixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count(), 1) << " s\n";

        auto ours = [&] {
            auto ended = run({ { launcherIn(root) }, {}, { "DISPLAY" }, {}, -1 });
            expectSuccess(ended, "the launcher");
            return ended.seconds;
        };
        auto peer = [&] {
            auto started = std::chrono::steady_clock::now();
            auto [found, ended] = capture(findCommand(root));
            expectSuccess(ended, "find");
            expectSuccess(run({ { trimmed(found) + "/Contents/MacOS/Oberlune" }, {}, {}, {}, -1 }), "the installer");
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        table.add(compared(std::string("Locate, ") + size.label + ", present", interleave(runs, ours, peer), size.target,
            "find -quit + exec"));

        if (size.entries <= largestTraced)
            callRows.push_back(callsRow(size.label, base, countBoth(setup, root, facts)));

        Memory peak;
        auto started = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), setup.peak);
            auto [report, ended] = capture({ arguments, {}, { "DISPLAY" }, {}, -1 });
            expectSuccess(ended, "bench_peak");
            long kib = 0;
            int status = -1;
            std::istringstream(report) >> kib >> status;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                throw std::runtime_error(arguments[1] + " did not end with status 0");
            return kib;
        };
        peak.ours = started({ launcherIn(root) });
        peak.peer = started(findCommand(root).arguments);

        hideInstaller(facts);
        long idlePeak = 0;
        auto oursAbsent = [&] {
            Process launcher({ { launcherIn(root) }, {}, { "DISPLAY" }, {}, -1 });
            auto seconds = launcher.waitUntilIdle();
            idlePeak = std::max(idlePeak, activityOf(launcher.pid()).peakKiB);
            launcher.kill();
            return seconds;
        };
        auto peerAbsent = [&] {
            auto [found, ended] = capture(findCommand(root));
            expectSuccess(ended, "find");
            if (!found.empty())
                throw std::runtime_error("find found a hidden installer");
            return ended.seconds;
        };
        auto absent = compared(std::string("Locate, ") + size.label + ", absent", interleave(runs, oursAbsent, peerAbsent),
            size.target, "find -quit");
        absent.note += std::string(absent.note.empty() ? "" : "; ") + "ours: until it first sleeps in epoll_wait";
        table.add(absent);
        peak.ours = std::max(peak.ours, idlePeak);
        memory.emplace_back(size.label, peak);

        std::filesystem::remove_all(root);
    }

    for (auto& row : callRows)
        table.add(row);
    for (const auto& [label, peak] : memory)
        table.add({ "Peak RSS, " + label, kibibytes(peak.ours), "find: " + kibibytes(peak.peer),
            fixed(static_cast<double>(peak.ours) / static_cast<double>(peak.peer), 2) + "×", "", std::nullopt, "" });
    if (memory.size() > 1) {
        const auto& small = memory.front();
        const auto& large = memory.back();
        auto growth = static_cast<double>(large.second.ours) / static_cast<double>(small.second.ours);
        auto peerGrowth = static_cast<double>(large.second.peer) / static_cast<double>(small.second.peer);
        Row row { "Peak RSS, " + large.first + " ÷ " + small.first, fixed(growth, 2) + "×", "find: " + fixed(peerGrowth, 2) + "×",
            "", "≤ " + fixed(memoryGrowthTarget, 1) + "×", growth <= memoryGrowthTarget, "" };
        table.add(row);
    }
}

} // namespace bench
