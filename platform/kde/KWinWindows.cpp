#include "platform/kde/KWinWindows.h"

namespace platform::kde {

std::optional<std::string> KWinWindows::add(
    const std::string& id, const std::string& windowClass, const std::string& desktopFileName, desktop::Arrival arrival)
{
    // KWin tells each window once; one told again keeps what it was told first.
    if (_registry.tracks(id))
        return std::nullopt;
    auto name = desktopFileName.empty() ? windowClass : desktopFileName;
    _names[id] = Names { windowClass, desktopFileName };
    // A window with nothing to tell it by is filed, but launches nothing.
    if (!_registry.place(id, name, arrival) || name.empty())
        return std::nullopt;
    return name;
}

void KWinWindows::remove(const std::string& id)
{
    _registry.forget(id);
    _names.erase(id);
}

void KWinWindows::activated(const std::string& id)
{
    _registry.activated(id);
}

std::optional<std::string> KWinWindows::nameOf(const std::string& id) const
{
    return _registry.keyOf(id);
}

void KWinWindows::clear()
{
    _registry.clear();
    _names.clear();
}

std::vector<std::string> KWinWindows::withIdentifier(std::string_view identifier) const
{
    return _registry.mostRecentlyActive([&](const std::string& id, const std::string&) {
        auto names = _names.find(id);
        return names != _names.end() && (names->second.desktopFileName == identifier || names->second.windowClass == identifier);
    });
}

} // namespace platform::kde
