#pragma once

// How each window manager the tests run is started on a test's own X
// server, and what sets it apart where a test must know.

#include <string>
#include <utility>
#include <vector>

namespace helpers {

enum class WindowManager { Openbox, GnomeShell, Mutter, KWin, KWinStrict, Marco, Muffin, Xfwm4, Fluxbox, I3, Awesome };

struct ManagerRecipe {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    // Written below the manager's own XDG_CONFIG_HOME before it starts.
    std::vector<std::pair<std::string, std::string>> configFiles;
    // It asks the system bus for logind and gives up without one.
    bool wantsSystemBus = false;
    // It starts in an overview that holds the focus until the user leaves it.
    bool opensInOverview = false;
    // Its desktops exist only while they are shown or hold windows, so
    // "another desktop" is made through its own command.
    bool makesDesktopsOnDemand = false;
    // It has no minimised state and ignores the request for one.
    bool cannotMinimise = false;
    // It lays windows side by side: none of them is above another.
    bool tiles = false;
};

const ManagerRecipe& recipeFor(WindowManager manager);
const std::vector<WindowManager>& allWindowManagers();

} // namespace helpers
