#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace platform {

// An ordered list, read by position.
template <class T>
class Array {
public:
    Array() = default;
    explicit Array(std::vector<T> items)
        : _items(std::move(items))
    {
    }

    std::size_t count() const { return _items.size(); }
    // `index` must be below count().
    const T& objectAtIndex(std::size_t index) const { return _items.at(index); }

private:
    std::vector<T> _items;
};

} // namespace platform
