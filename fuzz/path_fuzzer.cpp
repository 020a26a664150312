// The path operations on arbitrary bytes: besides not crashing, the laws the
// launcher leans on when it builds and takes apart the paths of a medium.
// Input: a base, then a component (FuzzedDataProvider's escaped string,
// then the rest).

#include "fuzz/Require.h"
#include "platform/Path.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

using namespace platform;

namespace {

// Appending to nothing tidies and does nothing else.
String tidied(std::string_view path)
{
    return stringByAppendingPathComponent("", path);
}

bool isTidy(std::string_view path)
{
    return tidied(path) == path;
}

// A single name: what the launcher appends when it joins a found entry.
bool isCleanComponent(std::string_view component)
{
    return !component.empty() && component.find('/') == std::string_view::npos;
}

void checkOne(std::string_view path)
{
    auto tidy = tidied(path);
    require(isTidy(tidy), "tidying twice changes nothing");
    require(tidy.find("//") == String::npos, "no doubled separators once tidied");
    require(tidy.size() <= 1 || tidy.back() != '/', "no trailing separator but the root");
    require(tidy.empty() == path.empty(), "only nothing tidies to nothing");

    auto last = lastPathComponent(path);
    auto parent = stringByDeletingLastPathComponent(path);
    require(isTidy(last) && isTidy(parent), "results come tidied");
    require(last == "/" || last.find('/') == String::npos, "a last component is one name");
    if (tidy != "/" && !last.empty()) {
        // Putting the parts back together gives the tidied path.
        auto rebuilt = parent.empty() ? last : stringByAppendingPathComponent(parent, last);
        require(rebuilt == tidy, "parent joined with last component is the path");
    }

    auto stem = stringByDeletingPathExtension(path);
    require(isTidy(stem), "stem comes tidied");
    require(std::string_view(tidy).starts_with(stem), "deleting an extension only cuts the end");
    auto cut = std::string_view(tidy).substr(stem.size());
    require(cut.empty() || (cut.front() == '.' && cut.find('/') == std::string_view::npos), "what is cut is one extension");
    require(stringByDeletingLastPathComponent(stem) == parent, "deleting an extension keeps the parent");
    require(cut.empty() || !lastPathComponent(stem).empty(), "deleting an extension leaves a name");

    require(isEqualToString(String(path), path), "a string equals itself");
    require(!isEqualToString(std::nullopt, path), "no value equals nothing");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    auto base = input.ConsumeRandomLengthString();
    auto component = input.ConsumeRemainingBytesAsString();

    checkOne(base);
    checkOne(component);

    auto joined = stringByAppendingPathComponent(base, component);
    checkOne(joined);
    require(isTidy(joined), "joined comes tidied");
    if (!base.empty())
        require(joined == tidied(tidied(base) + "/" + tidied(component)), "joining is tidying base/component");

    if (isCleanComponent(component)) {
        require(lastPathComponent(joined) == component, "last component of base joined with c is c");
        require(stringByDeletingLastPathComponent(joined) == tidied(base), "deleting the last of base joined with c is base");
    }
    return 0;
}
