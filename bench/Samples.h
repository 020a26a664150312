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
};

// One untimed run of each first, so both meet the same warm caches; then
// turn about, with the order swapped every round so that neither always
// runs right after the other.
template <typename Ours, typename Peer> Pair interleave(std::size_t runs, Ours&& ours, Peer&& peer)
{
    ours();
    peer();
    Pair pair;
    for (std::size_t round = 0; round < runs; ++round) {
        if (round % 2 == 0) {
            pair.ours.add(ours());
            pair.peer.add(peer());
        } else {
            pair.peer.add(peer());
            pair.ours.add(ours());
        }
    }
    return pair;
}

} // namespace bench
