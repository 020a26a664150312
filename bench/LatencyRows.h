#pragma once

// Notice-to-front figures of one desktop, ours beside the peer's, and the
// two rows they make.

#include "bench/Table.h"

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Latency {
    double median = 0;
    double tail = 0; // the 90th percentile
};

// The median and 90th percentile of milliseconds, none of an empty list.
std::optional<Latency> latencyOf(std::vector<double> samples);

// The median and 90th-percentile rows, against the targets every desktop
// shares; `failure` goes in their notes.
void addLatencyRows(Table& table, const std::string& title, const std::string& peerName, int launches,
    const std::optional<Latency>& ours, const std::optional<Latency>& peer, const std::string& failure);

} // namespace bench
