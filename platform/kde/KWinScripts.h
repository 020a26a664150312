#pragma once

#include "platform/posix/Descriptor.h"

#include <optional>
#include <string>

namespace platform::kde {

// Where the launcher's object lives on the bus, for the watching script
// to call.
inline constexpr const char* launcherPath = "/org/oberlune/Launcher";
inline constexpr const char* launcherInterface = "org.oberlune.Launcher";

// The script that stays loaded while the launcher runs: it lists the
// windows open when it starts, then tells of every window added, removed
// and activated, by calling the launcher at `launcherName`. The launcher's
// answer to a report of a window added or activated names the window to
// bring forward (restored if minimised), or is empty: an activation costs
// no bus step beyond the report itself. Nothing when the name is not a
// bus name.
std::optional<std::string> watcherScript(const std::string& launcherName);

// A script's text in an anonymous file of ours, which KWin reads by its
// path under /proc: nothing is written anywhere, and nothing is left
// behind whatever becomes of the launcher.
class ScriptSource {
public:
    static std::optional<ScriptSource> hold(const std::string& text);
    const std::string& path() const { return _path; }

private:
    ScriptSource(Descriptor file, std::string path)
        : _file(std::move(file))
        , _path(std::move(path))
    {
    }
    Descriptor _file;
    std::string _path;
};

} // namespace platform::kde
