#pragma once

#include "platform/x11/XConnection.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::x11 {

// What other clients say of one of their windows, as far as we use it.
struct WindowFacts {
    // False when the window was gone before we asked.
    bool exists = false;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> machine;
    std::optional<xcb_window_t> leader;
    // The window it is a dialog (or another transient window) of.
    std::optional<xcb_window_t> transientFor;
    // Whether it has a WM_CLASS at all, usable or not: many toolkits set
    // it only after the window is listed.
    bool hasClass = false;
    std::optional<std::string> wmClass;
    std::optional<std::string> gtkApplicationId;
    std::optional<std::string> kdeDesktopFile;
};

enum class FactsWanted {
    // Enough to tell which application a window belongs to and its name.
    Grouping,
    // Also what identifies the application.
    Identity,
};

// Asks for the facts of `windows` a few hundred at a time, so that a batch
// costs one round trip. With `watchDestruction` each window also reports
// its DestroyNotify to us from now on, and counts as existing only if that
// selection took. Windows not asked about, because the server stopped
// answering or the wait was given up, count as gone.
std::vector<WindowFacts> readWindowFacts(XConnection& connection, const std::vector<xcb_window_t>& windows, FactsWanted wanted,
    bool watchDestruction);

// Which application a window belongs to: the process that owns it (its
// _NET_WM_PID on its WM_CLIENT_MACHINE), else its client leader, else the
// window alone. (DesktopWatcher::applicationOf adds that a transient
// window goes with the window it is transient for.)
struct ApplicationKey {
    enum class Kind { Process, Leader, Window } kind;
    std::uint32_t id;
    std::string machine;
    auto operator<=>(const ApplicationKey&) const = default;
};
ApplicationKey applicationKey(xcb_window_t window, const WindowFacts& facts);

// The name a launch notice carries: WM_CLASS's class name.
std::optional<std::string> applicationName(const WindowFacts& facts);

// Whether the window carries `identifier` exactly, as its GTK application
// id, its KDE desktop file (less ".desktop") or a part of its WM_CLASS.
bool carriesIdentifier(const WindowFacts& facts, std::string_view identifier);

} // namespace platform::x11
