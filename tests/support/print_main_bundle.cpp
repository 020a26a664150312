// Writes the running program's bundle path to stdout, byte for byte and
// with nothing added, so tests can place copies of it anywhere and compare.
#include "platform/Bundle.h"

#include <cstdio>

int main()
{
    const auto& path = platform::Bundle::mainBundle().bundlePath();
    if (std::fwrite(path.data(), 1, path.size(), stdout) != path.size() || std::fflush(stdout) != 0)
        return 1;
    return 0;
}
