#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace platform::desktop {

// How a window came to be known.
enum class Arrival {
    // Already there when the desktop was first listed: its application was
    // running before us, and is no launch.
    Running,
    // Opened while we watched, or already there but of a process of ours
    // (the installer maps its first window before the desktop is listed).
    Opened,
};

// The windows a desktop has told of and not yet of their end, grouped into
// applications by `Key` (the window class, the app_id, a pid ...). The
// first window of a key is that application's launch; the key is gone
// with its last window, so it launches again after. Windows remember when
// they were last active, so that the one the user saw last comes first.
//
// A window stays filed until forget(), whatever lists it meanwhile: a
// window manager that restarts lists the same windows again.
template <class Window, class Key>
class LaunchRegistry {
public:
    // Files `window` under `key`, leaving the key it had before. True when
    // this is a launch: `key` had no window here until now and the window
    // was `Opened`. A window filed again under its own key is no launch.
    bool place(const Window& window, const Key& key, Arrival arrival)
    {
        auto known = _windows.find(window);
        if (known != _windows.end()) {
            if (known->second.key == key)
                return false;
            forget(window);
        }
        _windows.emplace(window, Filed { key, ++_events, 0 });
        const bool first = ++_counts[key] == 1;
        return first && arrival == Arrival::Opened;
    }

    void forget(const Window& window)
    {
        auto found = _windows.find(window);
        if (found == _windows.end())
            return;
        auto count = _counts.find(found->second.key);
        if (count != _counts.end() && --count->second == 0)
            _counts.erase(count);
        _windows.erase(found);
    }

    void clear()
    {
        _windows.clear();
        _counts.clear();
    }

    bool tracks(const Window& window) const { return _windows.contains(window); }

    std::optional<Key> keyOf(const Window& window) const
    {
        auto found = _windows.find(window);
        if (found == _windows.end())
            return std::nullopt;
        return found->second.key;
    }

    // `window` has just become the active one.
    void activated(const Window& window)
    {
        auto found = _windows.find(window);
        if (found != _windows.end())
            found->second.lastActive = ++_events;
    }

    // The windows `wanted` picks, the most recently active first, then
    // those never active while we watched, in the order they were told of.
    template <class Picks>
    std::vector<Window> mostRecentlyActive(Picks wanted) const
    {
        std::vector<std::pair<const Window*, const Filed*>> picked;
        for (const auto& [window, filed] : _windows)
            if (wanted(window, filed.key))
                picked.emplace_back(&window, &filed);
        std::sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) {
            if (a.second->lastActive != b.second->lastActive)
                return a.second->lastActive > b.second->lastActive;
            return a.second->told < b.second->told;
        });
        std::vector<Window> windows;
        windows.reserve(picked.size());
        for (const auto& [window, filed] : picked)
            windows.push_back(*window);
        return windows;
    }

private:
    struct Filed {
        Key key;
        std::uint64_t told;
        // 0 for never.
        std::uint64_t lastActive;
    };
    std::map<Window, Filed> _windows;
    std::map<Key, std::size_t> _counts;
    // Orders what was told and what became active on one scale.
    std::uint64_t _events = 0;
};

} // namespace platform::desktop
