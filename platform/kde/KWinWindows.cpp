#include "platform/kde/KWinWindows.h"

#include <algorithm>

namespace platform::kde {

std::optional<std::string> KWinWindows::add(const std::string& id, const std::string& windowClass, const std::string& desktopFileName, bool existing)
{
    if (_windows.count(id))
        return std::nullopt;
    auto name = desktopFileName.empty() ? windowClass : desktopFileName;
    _windows.emplace(id, Window { name, windowClass, desktopFileName, ++_events });
    bool first = _counts[name]++ == 0;
    if (!first || existing || name.empty())
        return std::nullopt;
    return name;
}

void KWinWindows::remove(const std::string& id)
{
    auto found = _windows.find(id);
    if (found == _windows.end())
        return;
    if (--_counts[found->second.name] == 0)
        _counts.erase(found->second.name);
    _windows.erase(found);
}

void KWinWindows::activated(const std::string& id)
{
    auto found = _windows.find(id);
    if (found != _windows.end())
        found->second.lastActive = ++_events;
}

std::string KWinWindows::nameOf(const std::string& id) const
{
    auto found = _windows.find(id);
    return found == _windows.end() ? std::string() : found->second.name;
}

void KWinWindows::clear()
{
    _windows.clear();
    _counts.clear();
}

std::vector<std::string> KWinWindows::withIdentifier(std::string_view identifier) const
{
    std::vector<std::pair<const std::string*, const Window*>> matching;
    for (const auto& [id, window] : _windows)
        if (window.desktopFileName == identifier || window.windowClass == identifier)
            matching.emplace_back(&id, &window);
    std::sort(matching.begin(), matching.end(), [](const auto& a, const auto& b) {
        if (a.second->lastActive != b.second->lastActive)
            return a.second->lastActive > b.second->lastActive;
        return a.second->told < b.second->told;
    });
    std::vector<std::string> ids;
    for (const auto& [id, window] : matching)
        ids.push_back(*id);
    return ids;
}

} // namespace platform::kde
