#pragma once

// The benchmark's cases. Each builds its own inputs below the scratch
// folder, runs ours and the peer turn about, and adds its rows.

#include "bench/Table.h"
#include "bench/TreeMaker.h"

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct Setup {
    std::string launcher; // the release binary
    std::string quitter; // an installer that ends at once
    std::string writer; // an installer that writes BENCH_WRITE_BYTES in BENCH_WRITE_CHUNK writes
    std::string peak; // runs its arguments and prints their peak RSS
    std::string stamp; // an installer that notes when it started in BENCH_STAMP, and ends
    std::string staticFloor; // the floor program, linked statically
    std::string dynamicFloor; // the same, linked against libc
    std::string noticeProbe; // measures notice-to-front under X; empty when not built
    std::string scratch; // removed by the caller
    bool quick = false;
};

// A medium at `root`: the launcher copied in as <root>/Launcher, a tree of
// about `entries` below Software/Install with `installer` as Oberlune.
TreeFacts makeMedium(const Setup& setup, const std::string& root, std::size_t entries, const std::string& installer);
// The launcher and the two floors copied to <root>, each to find the
// medium from where it sits.
void copyPrograms(const Setup& setup, const std::string& root);
std::string launcherIn(const std::string& root);
std::string staticFloorIn(const std::string& root);
std::string dynamicFloorIn(const std::string& root);

void measureLocate(const Setup& setup, Table& table);
void measureDrain(const Setup& setup, Table& table);
void measureStartup(const Setup& setup, Table& table);
void measureIdle(const Setup& setup, Table& table);
void measureNotice(const Setup& setup, Table& table);
// The part of the notice case under KWin Wayland, `launches` of each.
void measureNoticeOnKWin(const Setup& setup, Table& table, int launches);
// That part alone, with the notice case's number of launches.
void measureKWin(const Setup& setup, Table& table);
// The part of the notice case on the desktops' own managers.
void measureHolds(const Setup& setup, Table& table);

// Ours against the floor and the peer as medians of the rounds' ratios,
// "1.04× (1.01–1.08)" with their quartiles; met when the median ratio to
// the floor is at most `floorTarget` (0: no target).
Row compared(std::string name, const struct Trio& trio, double floorTarget, std::string peerName);

} // namespace bench
