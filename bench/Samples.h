#pragma once

// Repeated measurements of one thing, and how the benchmark compares two.

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace bench {

class Samples {
public:
    void add(double value) { _values.push_back(value); }
    bool empty() const { return _values.empty(); }
    std::size_t count() const { return _values.size(); }
    double minimum() const { return quantile(0); }
    double median() const { return quantile(0.5); }
    // In the order they were taken.
    const std::vector<double>& values() const { return _values; }

    // Nearest rank, so that every figure shown was really measured.
    double quantile(double q) const
    {
        if (_values.empty())
            throw std::logic_error("no samples");
        auto sorted = _values;
        std::sort(sorted.begin(), sorted.end());
        auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[rank];
    }

private:
    std::vector<double> _values;
};

struct Pair {
    Samples ours;
    Samples peer;
    Samples oursOverPeer; // each round's
};

// One untimed run of each first, so both meet the same warm caches; then
// turn about, with the order swapped every round so that neither always
// runs right after the other.
// Ours, the floor and the peer, taken in rounds; each round's ratios are
// kept, so that a slow moment of the shared machine, which slows all three
// of one round alike, drops out of the ratio.
struct Trio {
    Samples ours;
    Samples floor;
    Samples peer;
    Samples oursOverFloor;
    Samples oursOverPeer;
};

// As interleave(), over three: every round runs each once, the order
// turning through all six so that none always follows another.
template <typename Ours, typename Floor, typename Peer>
Trio interleave(std::size_t runs, Ours&& ours, Floor&& floor, Peer&& peer)
{
    ours();
    floor();
    peer();
    constexpr int orders[6][3] = { { 0, 1, 2 }, { 1, 2, 0 }, { 2, 0, 1 }, { 0, 2, 1 }, { 2, 1, 0 }, { 1, 0, 2 } };
    Trio trio;
    for (std::size_t round = 0; round < runs; ++round) {
        double times[3] = {};
        for (int which : orders[round % 6])
            times[which] = which == 0 ? ours() : which == 1 ? floor() : peer();
        trio.ours.add(times[0]);
        trio.floor.add(times[1]);
        trio.peer.add(times[2]);
        trio.oursOverFloor.add(times[0] / times[1]);
        trio.oursOverPeer.add(times[0] / times[2]);
    }
    return trio;
}

template <typename Ours, typename Peer> Pair interleave(std::size_t runs, Ours&& ours, Peer&& peer)
{
    ours();
    peer();
    Pair pair;
    for (std::size_t round = 0; round < runs; ++round) {
        double first = 0;
        double second = 0;
        if (round % 2 == 0) {
            first = ours();
            second = peer();
        } else {
            second = peer();
            first = ours();
        }
        pair.ours.add(first);
        pair.peer.add(second);
        pair.oursOverPeer.add(first / second);
    }
    return pair;
}

} // namespace bench
