#pragma once

#include "platform/desktop/LaunchRegistry.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::kde {

// The windows KWin told of and not yet of their end, by KWin's id. Their
// name is the app_id of a Wayland window (KWin's desktop file name), or,
// without one, the window class: the first window of a name that opened
// while we watched is its application's launch, and so is one already
// open at the first listing when it is of a process of ours.
class KWinWindows {
public:
    // The name to announce when this window is a launch.
    std::optional<std::string> add(
        const std::string& id, const std::string& windowClass, const std::string& desktopFileName, desktop::Arrival arrival);
    void remove(const std::string& id);
    void activated(const std::string& id);
    void clear();
    // The name the window was filed under.
    std::optional<std::string> nameOf(const std::string& id) const;

    // The windows that carry `identifier` as their desktop file name or
    // class, the most recently active first, then those never active in
    // the order they were told of.
    std::vector<std::string> withIdentifier(std::string_view identifier) const;

private:
    struct Names {
        std::string windowClass;
        std::string desktopFileName;
    };
    desktop::LaunchRegistry<std::string, std::string> _registry;
    std::map<std::string, Names> _names;
};

} // namespace platform::kde
