#include "platform/kde/KWinScripts.h"

#include <algorithm>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::kde {

namespace {
// The text takes one value from outside into a JavaScript string; only
// characters that need no quoting may pass.
bool onlyOf(std::string_view text, std::string_view allowed)
{
    return !text.empty() && text.size() < 256
        && std::all_of(text.begin(), text.end(), [&](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || allowed.find(c) != std::string_view::npos;
           });
}

constexpr std::string_view nameCharacters = ":._-";
} // namespace

std::optional<std::string> watcherScript(const std::string& launcherName)
{
    if (!onlyOf(launcherName, nameCharacters))
        return std::nullopt;
    std::string text = "(function () {\n    var service = \"" + launcherName + "\";\n";
    text += "    var path = \"" + std::string(launcherPath) + "\";\n";
    text += "    var face = \"" + std::string(launcherInterface) + "\";\n";
    text += R"(
    // Plasma 6 renamed the scripting API's windows: clientList, activeClient
    // and clientAdded became windowList, activeWindow and windowAdded.
    var six = typeof workspace.windowList === "function";
    var open = six ? workspace.windowList() : workspace.clientList();
    // The windows told of, by the id the launcher's answers name them by.
    var told = {};
    // Menus, tooltips, docks and the desktop itself launch nothing.
    function counts(w) { return w && (w.normalWindow || w.dialog); }
    function bring(id) {
        var w = told[String(id)];
        if (!w)
            return;
        w.minimized = false;
        if (six)
            workspace.activeWindow = w;
        else
            workspace.activeClient = w;
    }
    function added(w, existing) {
        if (!counts(w))
            return;
        var id = String(w.internalId);
        told[id] = w;
        callDBus(service, path, face, "Added", id, String(w.resourceClass || ""), String(w.desktopFileName || ""),
            String(w.pid || 0), existing, bring);
    }
    function removed(w) {
        var id = w ? String(w.internalId) : "";
        if (!(id in told))
            return;
        delete told[id];
        callDBus(service, path, face, "Removed", id);
    }
    function activated(w) { if (counts(w)) callDBus(service, path, face, "Activated", String(w.internalId), bring); }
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
