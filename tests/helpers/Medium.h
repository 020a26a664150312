#pragma once

// A software medium in a scratch folder, with a copy of the real launcher
// at its root and installers written as small shell scripts.

#include "helpers/Files.h"
#include "helpers/PipedProcess.h"
#include "helpers/TempDir.h"

#include <filesystem>
#include <string>

namespace helpers {

enum class LauncherLayout {
    Bundle, // <root>/Launcher.app/Contents/MacOS/Launcher
    Bare, // <root>/Launcher
};

// An installer that waits for the test's word ($TRACE/release) before it
// ends, so the test can look at the launcher while its child still runs;
// it marks "started" and "ended".
inline constexpr const char* heldInstaller = R"(
touch "$TRACE/started"
i=0; while [ ! -e "$TRACE/release" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
touch "$TRACE/ended"
)";

class Medium {
public:
    explicit Medium(LauncherLayout layout = LauncherLayout::Bundle)
    {
        makeFolders(root());
        makeFolders(trace());
        if (layout == LauncherLayout::Bundle) {
            makeFolders(root() + "/Launcher.app/Contents/MacOS");
            _launcher = root() + "/Launcher.app/Contents/MacOS/Launcher";
        } else {
            _launcher = root() + "/Launcher";
        }
        std::filesystem::copy_file(LAUNCHER_BINARY, _launcher);
        std::filesystem::permissions(_launcher, std::filesystem::perms(0755));
    }

    std::string root() const { return _scratch / "medium"; }
    std::string install() const { return root() + "/Software/Install"; }
    // Where installers leave their marks; outside the medium.
    std::string trace() const { return _scratch / "trace"; }
    std::string mark(std::string_view name) const { return trace() + "/" + std::string(name); }
    const std::string& launcher() const { return _launcher; }

    // An installer bundle at `bundle` (relative to the install folder) whose
    // main executable runs `script` with /bin/sh; $TRACE names trace().
    void addInstaller(const std::string& bundle, const std::string& script) const
    {
        auto macos = install() + "/" + bundle + "/Contents/MacOS";
        makeFolders(macos);
        writeFile(macos + "/" + executableName(bundle), "#!/bin/sh\nTRACE='" + trace() + "'\n" + script + "\n", 0755);
    }

    // A copy of one of the test programs as the bundle's main executable.
    void addInstallerProgram(const std::string& bundle, const std::string& program) const
    {
        auto macos = install() + "/" + bundle + "/Contents/MacOS";
        makeFolders(macos);
        auto target = macos + "/" + executableName(bundle);
        std::filesystem::copy_file(std::string(SUPPORT_DIR) + "/" + program, target);
        std::filesystem::permissions(target, std::filesystem::perms(0755));
    }

    PipedProcess start(const PipedProcess::Options& options = {}) const { return PipedProcess(_launcher, options); }

private:
    static std::string executableName(const std::string& bundle)
    {
        auto name = std::filesystem::path(bundle).filename().string();
        return name.substr(0, name.find('.'));
    }

    TempDir _scratch;
    std::string _launcher;
};

} // namespace helpers
