#include "helpers/WindowManagers.h"

#include <map>

namespace helpers {

namespace {
// KWin shows one desktop unless told otherwise.
const char kwinDesktops[] = "[Desktops]\nNumber=2\nRows=1\n";

ManagerRecipe recipe(std::string name, std::string program, std::vector<std::string> arguments)
{
    ManagerRecipe made;
    made.name = std::move(name);
    made.program = std::move(program);
    made.arguments = std::move(arguments);
    return made;
}

std::map<WindowManager, ManagerRecipe> makeRecipes()
{
    std::map<WindowManager, ManagerRecipe> recipes;
    recipes[WindowManager::Openbox] = recipe("openbox", "/usr/bin/openbox", { "--sm-disable" });
    auto& shell = recipes[WindowManager::GnomeShell] = recipe("gnome_shell", "/usr/bin/gnome-shell", { "--x11" });
    shell.wantsSystemBus = true;
    shell.opensInOverview = true;
    recipes[WindowManager::Mutter] = recipe("mutter", "/usr/bin/mutter", { "--x11", "--replace" });
    recipes[WindowManager::KWin] = recipe("kwin", "/usr/bin/kwin_x11", {});
    recipes[WindowManager::KWin].configFiles = { { "kwinrc", kwinDesktops } };
    recipes[WindowManager::KWinStrict] = recipe("kwin_strict", "/usr/bin/kwin_x11", {});
    recipes[WindowManager::KWinStrict].configFiles = { { "kwinrc", std::string(kwinDesktops) + "[Windows]\nFocusStealingPreventionLevel=3\n" } };
    recipes[WindowManager::Marco] = recipe("marco", "/usr/bin/marco", { "--sm-disable" });
    // Muffin 6 (Cinnamon 6) needs the backend named, as mutter does.
    recipes[WindowManager::Muffin] = recipe("muffin", "/usr/bin/muffin", { "--x11", "--sm-disable" });
    recipes[WindowManager::Xfwm4] = recipe("xfwm4", "/usr/bin/xfwm4", { "--sm-client-disable" });
    recipes[WindowManager::Fluxbox] = recipe("fluxbox", "/usr/bin/fluxbox", {});
    // Without a configuration of the user's, i3 would start its wizard.
    auto& i3 = recipes[WindowManager::I3] = recipe("i3", "/usr/bin/i3", {});
    i3.configFiles = { { "i3/config", "# i3 config file (v4)\nfont pango:monospace 8\n" } };
    i3.makesDesktopsOnDemand = true;
    i3.cannotMinimise = true;
    i3.tiles = true;
    recipes[WindowManager::Awesome] = recipe("awesome", "/usr/bin/awesome", {});
    return recipes;
}
} // namespace

const ManagerRecipe& recipeFor(WindowManager manager)
{
    static const auto recipes = makeRecipes();
    return recipes.at(manager);
}

const std::vector<WindowManager>& allWindowManagers()
{
    static const std::vector<WindowManager> all = { WindowManager::GnomeShell, WindowManager::Mutter, WindowManager::KWin,
        WindowManager::KWinStrict, WindowManager::Marco, WindowManager::Muffin, WindowManager::Xfwm4, WindowManager::Fluxbox,
        WindowManager::I3, WindowManager::Awesome, WindowManager::Openbox };
    return all;
}

} // namespace helpers
