#pragma once

#include <optional>

namespace platform {

// A file the loader has mapped into this process: the executable, a
// shared library, the vDSO.
struct LoadedObject {
    const void* start = nullptr; // its lowest loaded address
    const void* end = nullptr; // one past its highest
    // Its PT_GNU_EH_FRAME segment (.eh_frame_hdr), where the unwinder looks
    // up a frame's table; null when it has none.
    const void* frameTableIndex = nullptr;
};

// The object whose loaded segments hold `address`, from the loader's own
// list; no value when none does.
std::optional<LoadedObject> loadedObjectHolding(const void* address) noexcept;

} // namespace platform
