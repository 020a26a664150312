#pragma once

#include "platform/x11/WindowFacts.h"

#include <xcb/xcb.h>

#include <cstddef>
#include <map>

namespace platform::x11 {

// The windows we have seen and not yet seen destroyed, grouped into
// applications. A window stays here from the moment we first see it until
// its own DestroyNotify, whatever lists it meanwhile: a window manager that
// restarts lists the same windows again, and a destroyed window's id may
// soon name a new window.
class WindowRegistry {
public:
    bool tracks(xcb_window_t window) const { return _windows.contains(window); }
    std::optional<ApplicationKey> applicationOf(xcb_window_t window) const;

    // Records `window` as one of `application`'s; true when the application
    // had no window here until now, that is, when it has just launched.
    bool add(xcb_window_t window, const ApplicationKey& application);

    void forget(xcb_window_t window);

private:
    std::map<xcb_window_t, ApplicationKey> _windows;
    std::map<ApplicationKey, std::size_t> _windowCounts;
};

} // namespace platform::x11
