#pragma once

#include "platform/Object.h"
#include "platform/Path.h"

#include <memory>
#include <optional>

namespace platform {

// A bundle is a folder, "<Name>.app" by custom, whose main executable sits
// in Contents/MacOS.
class Bundle : public Object {
public:
    // The bundle of the running program, from the real path of its
    // executable: one at X.app/Contents/MacOS/<name> belongs to X.app; any
    // other executable is a bundle of its own. When the system cannot tell
    // where the executable is (its path longer than the kernel will give),
    // the process ends with status 126.
    static const Bundle& mainBundle();

    // The bundle at `path`, or no value when `path` names no folder.
    //
    // Here and in executablePath(), a look that fails for another reason
    // than absence (refused, a path too long, no descriptors) ends the
    // process with status 126 (LookFailure.h).
    static std::unique_ptr<Bundle> bundleWithPath(std::string_view path);

    const String& bundlePath() const { return _path; }

    // Full path of Contents/MacOS/<CFBundleExecutable> as Contents/Info.plist
    // gives it (XML or binary), else Contents/MacOS/<bundle name less its
    // extension>. No value when that is not a file that exists.
    std::optional<String> executablePath() const;

    explicit Bundle(String path)
        : _path(std::move(path))
    {
    }

private:
    String _path;
};

} // namespace platform
