#pragma once

// A law the fuzzed code must keep: when broken, say which and abort, so that
// libFuzzer keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

inline void require(bool law, const char* what)
{
    if (law)
        return;
    std::fprintf(stderr, "law broken: %s\n", what);
    std::abort();
}
