#pragma once

// Start plans for files held in memory, read as the launcher reads them
// from a medium.

#include "platform/posix/StartPlan.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace helpers {

// The plan for an installer at `path` whose contents are `bytes`.
inline platform::StartPlan indirectStartFor(const std::string& path, const std::string& bytes)
{
    auto readAt = [](void* context, std::uint64_t offset, void* buffer, std::size_t size) -> std::size_t {
        const auto& all = *static_cast<const std::string*>(context);
        if (offset >= all.size())
            return 0;
        auto count = std::min<std::size_t>(size, all.size() - offset);
        std::memcpy(buffer, all.data() + offset, count);
        return count;
    };
    return platform::planIndirectStart(path, std::string_view(bytes).substr(0, platform::executableHeadSize), readAt,
        const_cast<std::string*>(&bytes));
}

} // namespace helpers
