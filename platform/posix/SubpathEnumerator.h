#pragma once

#include "platform/Path.h"

#include <optional>

namespace platform {

// One recursive listing's items, one at a time, in the listing's order.
class SubpathEnumerator {
public:
    virtual ~SubpathEnumerator() = default;
    // The next item's path relative to the listed folder, or no value once
    // the listing is exhausted.
    virtual std::optional<String> nextObject() = 0;
};

} // namespace platform
