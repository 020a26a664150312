#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform::wayland {

// The toplevels we have seen and not yet seen closed, grouped by app_id:
// on Wayland the app_id is all that tells one application from another.
// An application launches when its first toplevel is placed here, and
// again only after all of its toplevels have closed.
class ToplevelRegistry {
public:
    using Toplevel = std::uint64_t;

    // Files `toplevel` under `appId`, leaving whatever app_id it had before;
    // true when `appId` had no toplevel here until now.
    bool place(Toplevel toplevel, const std::string& appId);

    void forget(Toplevel toplevel);

private:
    std::map<Toplevel, std::string> _appIds;
    std::map<std::string, std::size_t> _toplevelCounts;
};

} // namespace platform::wayland
