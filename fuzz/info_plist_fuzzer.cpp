// Arbitrary bytes as an installer bundle's Contents/Info.plist: first to the
// property list lookup itself, then written into a real bundle in a scratch
// folder and looked up the way the launcher does. The bundle's answer must
// follow from the lookup's: the named file when the name is plain and there,
// the bundle's own name otherwise, and never anything outside Contents/MacOS.

#include "fuzz/Require.h"
#include "platform/Bundle.h"
#include "platform/posix/PropertyList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

using namespace platform;

namespace {

struct Scene {
    std::filesystem::path root;
    std::string bundle;
    std::string macos;
    std::string info;
};

Scene* scene = nullptr;

void removeScene()
{
    if (scene)
        std::filesystem::remove_all(scene->root);
}

void touch(const std::string& path)
{
    std::ofstream(path).put('#');
}

// Files a name from the list might hit: the bundle's own, a few plain names,
// and a folder, which is no executable.
void makeScene()
{
    auto pattern = (std::filesystem::temp_directory_path() / "info-plist-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    scene = new Scene;
    scene->root = pattern;
    scene->bundle = pattern + "/Oberlune.app";
    scene->macos = scene->bundle + "/Contents/MacOS";
    scene->info = scene->bundle + "/Contents/Info.plist";
    std::filesystem::create_directories(scene->macos + "/Folder");
    for (const char* name : { "Oberlune", "Setup", "Run Me", "a" })
        touch(scene->macos + "/" + name);
    // Outside the bundle, where a name with ".." would lead.
    touch(pattern + "/Oberlune.app/Contents/Setup");
    std::atexit(removeScene);
}

void writeInfo(const std::uint8_t* data, std::size_t size)
{
    int fd = ::open(scene->info.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(fd >= 0, "Info.plist can be written");
    while (size > 0) {
        auto count = ::write(fd, data, size);
        require(count > 0, "Info.plist can be written");
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    ::close(fd);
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

    writeInfo(data, size);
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
