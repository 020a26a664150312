/*
 * Keeps two maps in step, each window's application and each application's window count, so that
 * an application's first window can be told from later ones.
 */
#include "platform/x11/WindowRegistry.h"

namespace platform::x11 {

bool WindowRegistry::add(xcb_window_t window, const ApplicationKey& application)
{
    if (!_windows.emplace(window, application).second)
        return false;
    return ++_windowCounts[application] == 1;
}

std::optional<ApplicationKey> WindowRegistry::applicationOf(xcb_window_t window) const
{
    auto found = _windows.find(window);
    if (found == _windows.end())
        return std::nullopt;
    return found->second;
}

void WindowRegistry::forget(xcb_window_t window)
{
    auto found = _windows.find(window);
    if (found == _windows.end())
        return;
    // The count goes first: its key is read from the entry that is erased below.
    auto count = _windowCounts.find(found->second);
    if (count != _windowCounts.end() && --count->second == 0)
        _windowCounts.erase(count);
    _windows.erase(found);
}

} // namespace platform::x11
