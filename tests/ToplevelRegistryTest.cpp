// Which toplevel is an application's launch on Wayland, where the app_id
// is all that groups toplevels: each case is a sequence of toplevels placed
// and forgotten, and whether each placing was a launch.

#include "platform/wayland/ToplevelRegistry.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using platform::desktop::Arrival;
using platform::wayland::Toplevel;
using platform::wayland::ToplevelRegistry;

namespace {

struct Step {
    Toplevel toplevel;
    // Placed under this app_id, or forgotten when none.
    std::optional<std::string> appId;
    bool launch = false;
};

struct RegistryCase {
    const char* name;
    std::vector<Step> steps;
    friend void PrintTo(const RegistryCase& c, std::ostream* out) { *out << c.name; }
};

class ToplevelLaunches : public testing::TestWithParam<RegistryCase> { };

TEST_P(ToplevelLaunches, AreFirstToplevelsOfAnAppId)
{
    ToplevelRegistry registry;
    int index = 0;
    for (const auto& step : GetParam().steps) {
        if (step.appId)
            EXPECT_EQ(registry.place(step.toplevel, *step.appId, Arrival::Opened), step.launch) << "step " << index;
        else
            registry.forget(step.toplevel);
        ++index;
    }
}

const std::string oberlune = "Oberlune";
const std::string other = "Other";

INSTANTIATE_TEST_SUITE_P(Sequences, ToplevelLaunches,
    testing::Values(RegistryCase { "FirstToplevel", { { 1, oberlune, true } } },
        RegistryCase { "SecondToplevelOfAnOpenApplication", { { 1, oberlune, true }, { 2, oberlune, false } } },
        RegistryCase { "SameToplevelAgain", { { 1, oberlune, true }, { 1, oberlune, false } } },
        RegistryCase { "AgainOnceAllHaveClosed",
            { { 1, oberlune, true }, { 2, oberlune, false }, { 1, {} }, { 3, oberlune, false }, { 2, {} }, { 3, {} },
                { 4, oberlune, true } } },
        RegistryCase { "OtherApplicationsApart", { { 1, oberlune, true }, { 2, other, true }, { 2, {} }, { 3, other, true } } },
        RegistryCase { "AppIdIsComparedExactly", { { 1, oberlune, true }, { 2, "oberlune", true }, { 3, "Oberlune ", true } } },
        RegistryCase { "ToplevelThatTakesAnotherAppId",
            { { 1, other, true }, { 1, oberlune, true }, { 2, other, true }, { 1, other, false } } },
        RegistryCase { "LastToplevelMovingAwayEndsTheApplication", { { 1, oberlune, true }, { 1, other, true }, { 2, oberlune, true } } },
        RegistryCase { "ForgettingAnUnknownToplevel", { { 7, {} }, { 1, oberlune, true }, { 7, {} }, { 2, oberlune, false } } }),
    [](const auto& info) {
        return std::string(info.param.name);
    });

} // namespace
