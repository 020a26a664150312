#pragma once

// Tests that need root, another user or a mount namespace of their own. CI
// runs them as root, where they never skip; elsewhere they skip what the
// user running them may not do.

#include <cstdlib>
#include <string_view>
#include <sys/types.h>

namespace helpers {

// The unprivileged user that permission tests run as: "nobody" on Debian.
inline constexpr uid_t nobodyUser = 65534;
inline constexpr gid_t nobodyGroup = 65534;

inline bool inContinuousIntegration()
{
    const char* value = std::getenv("CI");
    return value && *value && std::string_view(value) != "false" && std::string_view(value) != "0";
}

} // namespace helpers

// Skips the test, except under CI, where what it needs is always there and
// its absence is a failure.
#define SKIP_OUTSIDE_CI(why)                                  \
    do {                                                      \
        if (helpers::inContinuousIntegration())               \
            FAIL() << (why);                                  \
        GTEST_SKIP() << (why);                                \
    } while (false)
