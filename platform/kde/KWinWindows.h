#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::kde {

// The windows KWin told of and not yet of their end, by KWin's id. Their
// name is the app_id of a Wayland window (KWin's desktop file name), or,
// without one, the window class. An application launches when the first
// window of its name is added, unless it was open when the watch began;
// and again only once all its windows have gone.
class KWinWindows {
public:
    // The name to announce when this window is a launch.
    std::optional<std::string> add(const std::string& id, const std::string& windowClass, const std::string& desktopFileName, bool existing);
    void remove(const std::string& id);
    void activated(const std::string& id);
    void clear();
    // The name the window was filed under; empty when it is not known.
    std::string nameOf(const std::string& id) const;

    // The windows that carry `identifier` as their desktop file name or
    // class, the most recently active first, then those never active in
    // the order they were told of.
    std::vector<std::string> withIdentifier(std::string_view identifier) const;

private:
    struct Window {
        std::string name;
        std::string windowClass;
        std::string desktopFileName;
        std::uint64_t told;
        std::uint64_t lastActive = 0;
    };
    std::map<std::string, Window> _windows;
    std::map<std::string, std::size_t> _counts;
    std::uint64_t _events = 0;
};

} // namespace platform::kde
