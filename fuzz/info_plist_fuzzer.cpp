// Arbitrary bytes as an installer bundle's Contents/Info.plist: first to the
// property list lookup itself, then written into a real bundle in a scratch
// folder and looked up the way the launcher does. The bundle's answer must
// follow from the lookup's: the named file when the name is plain and there,
// the bundle's own name otherwise, and never anything outside Contents/MacOS.

#include "fuzz/Require.h"
#include "helpers/TempDir.h"
#include "platform/Bundle.h"
#include "platform/posix/PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

using namespace platform;

namespace {

// A failure to write the scene throws, which ends the fuzzer as a crash.
struct Scene {
    helpers::TempDir root { "info-plist-fuzz" };
    std::string bundle = root / "Oberlune.app";
    std::string macos = bundle + "/Contents/MacOS";
    std::string info = bundle + "/Contents/Info.plist";
};

Scene* scene = nullptr;

void removeScene()
{
    delete scene;
    scene = nullptr;
}

// Files a name from the list might hit: the bundle's own, a few plain names,
// and a folder, which is no executable.
void makeScene()
{
    scene = new Scene;
    std::atexit(removeScene);
    helpers::makeFolders(scene->macos + "/Folder");
    for (const char* name : { "Oberlune", "Setup", "Run Me", "a" })
        helpers::writeFile(scene->macos + "/" + name, "#");
    // Outside the bundle, where a name with ".." would lead.
    helpers::writeFile(scene->bundle + "/Contents/Setup", "#");
}

bool isPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    makeScene();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto named = stringForKeyInPropertyList(bytes, "CFBundleExecutable");
    require(stringForKeyInPropertyList(bytes, "CFBundleExecutable") == named, "the same bytes give the same answer");

    helpers::writeFile(scene->info, bytes);
    auto bundle = Bundle::bundleWithPath(scene->bundle);
    require(bundle != nullptr, "the bundle is a folder");
    auto executable = bundle->executablePath();

    auto name = named && isPlainName(*named) ? *named : std::string("Oberlune");
    auto expected = scene->macos + "/" + name;
    std::error_code error;
    bool there = std::filesystem::exists(expected, error) && !std::filesystem::is_directory(expected, error);
    if (there)
        require(executable == expected, "the executable is the one the list names, else the bundle's own");
    else
        require(!executable, "a named executable that is not there is none");
    return 0;
}
