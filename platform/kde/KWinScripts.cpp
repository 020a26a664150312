#include "platform/kde/KWinScripts.h"

#include <algorithm>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::kde {

namespace {
// Both texts take one value from outside into a JavaScript string; only
// characters that need no quoting may pass.
bool onlyOf(std::string_view text, std::string_view allowed)
{
    return !text.empty() && text.size() < 256
        && std::all_of(text.begin(), text.end(), [&](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || allowed.find(c) != std::string_view::npos;
           });
}

// Plasma 6 renamed the scripting API's windows: clientList, activeClient
// and clientAdded became windowList, activeWindow and windowAdded.
constexpr std::string_view apiNames = R"(
    var six = typeof workspace.windowList === "function";
    function windows() { return six ? workspace.windowList() : workspace.clientList(); }
)";

// The launcher's address, as the scripts call it.
std::string addressOf(const std::string& launcherName)
{
    std::string text = "    var service = \"" + launcherName + "\";\n";
    text += "    var path = \"" + std::string(launcherPath) + "\";\n";
    text += "    var face = \"" + std::string(launcherInterface) + "\";\n";
    return text;
}

constexpr std::string_view nameCharacters = ":._-";
} // namespace

std::optional<std::string> watcherScript(const std::string& launcherName)
{
    if (!onlyOf(launcherName, nameCharacters))
        return std::nullopt;
    std::string text = "(function () {\n" + addressOf(launcherName);
    text += apiNames;
    text += R"(
    // Menus, tooltips, docks and the desktop itself launch nothing.
    function counts(w) { return w && (w.normalWindow || w.dialog); }
    function added(w, existing) {
        if (counts(w))
            callDBus(service, path, face, "Added", String(w.internalId), String(w.resourceClass || ""),
                String(w.desktopFileName || ""), existing);
    }
    function removed(w) { if (w) callDBus(service, path, face, "Removed", String(w.internalId)); }
    function activated(w) { if (counts(w)) callDBus(service, path, face, "Activated", String(w.internalId)); }
    var open = windows();
    for (var i = 0; i < open.length; ++i)
        added(open[i], true);
    activated(six ? workspace.activeWindow : workspace.activeClient);
    if (six) {
        workspace.windowAdded.connect(function (w) { added(w, false); });
        workspace.windowRemoved.connect(removed);
        workspace.windowActivated.connect(activated);
    } else {
        workspace.clientAdded.connect(function (w) { added(w, false); });
        workspace.clientRemoved.connect(removed);
        workspace.clientActivated.connect(activated);
    }
})();
)";
    return text;
}

std::optional<std::string> activationScript(const std::string& windowId, const std::string& launcherName, const std::string& scriptName)
{
    if (!onlyOf(windowId, "{}-") || !onlyOf(launcherName, nameCharacters) || !onlyOf(scriptName, nameCharacters))
        return std::nullopt;
    std::string text = "(function () {\n    var id = \"" + windowId + "\";\n    var script = \"" + scriptName + "\";\n";
    text += addressOf(launcherName);
    text += apiNames;
    text += R"(
    var open = windows();
    for (var i = 0; i < open.length; ++i) {
        if (String(open[i].internalId) !== id)
            continue;
        open[i].minimized = false;
        if (six)
            workspace.activeWindow = open[i];
        else
            workspace.activeClient = open[i];
        break;
    }
    // KWin reads and runs a script some time after it was started; only
    // the script itself can tell that it has run.
    callDBus(service, path, face, "Done", script);
})();
)";
    return text;
}

std::optional<ScriptSource> ScriptSource::hold(const std::string& text)
{
    Descriptor file(::memfd_create("oberlune-kwin-script", MFD_CLOEXEC));
    if (!file)
        return std::nullopt;
    std::size_t written = 0;
    while (written < text.size()) {
        auto count = ::write(file.get(), text.data() + written, text.size() - written);
        if (count <= 0)
            return std::nullopt;
        written += static_cast<std::size_t>(count);
    }
    auto path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file.get());
    return ScriptSource(std::move(file), std::move(path));
}

} // namespace platform::kde
