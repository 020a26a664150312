/*
 * Turns raw launch times into a median and a 90th percentile, and sets them beside the peer's in
 * two table rows. latencyOf yields nothing for an empty list, and addLatencyRows carries that
 * absence through: a side with no figures reads "not measured", and without ours the row is
 * neither met nor missed.
 */
#include "bench/LatencyRows.h"

#include <algorithm>

namespace bench {

namespace {

constexpr double medianTarget = 10;
constexpr double tailTarget = 20;

std::string figure(const std::optional<Latency>& latency, double Latency::*part)
{
    return latency ? fixed((*latency).*part, 2) + " ms" : "not measured";
}

// As the tests' measuring programs take it: the nearest rank.
double percentile(const std::vector<double>& sorted, double fraction)
{
    // Adding 0.5 rounds to the nearest index: with 50 samples the median takes 0.5 × 49 + 0.5 = 25
    // and the tail 44.6, cut to 44. An empty list would wrap size() - 1, so latencyOf turns it
    // away first.
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

} // namespace

std::optional<Latency> latencyOf(std::vector<double> samples)
{
    if (samples.empty())
        return std::nullopt;
    std::sort(samples.begin(), samples.end());
    return Latency { percentile(samples, 0.5), percentile(samples, 0.9) };
}

void addLatencyRows(Table& table, const std::string& title, const std::string& peerName, int launches,
    const std::optional<Latency>& ours, const std::optional<Latency>& peer, const std::string& failure)
{
    auto add = [&](const char* name, double Latency::*part, double limit) {
        Row row { title + ", " + name + " of " + std::to_string(launches), figure(ours, part),
            peerName + ": " + figure(peer, part), "", "≤ " + fixed(limit, 0) + " ms", std::nullopt, failure };
        if (ours)
            row.met = (*ours).*part <= limit;
        // The ratio stays blank without both sides, or when the peer's figure is zero and cannot
        // divide.
        if (ours && peer && (*peer).*part > 0)
            row.ratio = fixed((*ours).*part / ((*peer).*part), 3) + "×";
        table.add(row);
    };
    add("median", &Latency::median, medianTarget);
    add("90th percentile", &Latency::tail, tailTarget);
}

} // namespace bench
