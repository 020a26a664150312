// The real launcher when things around it go wrong.

#include "helpers/Medium.h"
#include "helpers/PipedProcess.h"
#include "helpers/XServer.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using helpers::exitedWith;
using helpers::Medium;
using helpers::PipedProcess;
using helpers::XServer;

namespace {

constexpr auto soon = 20s; // only has to beat a hang

PipedProcess::Options withoutDesktop()
{
    PipedProcess::Options options;
    options.unset = { "DISPLAY" };
    return options;
}

} // namespace

// ---- Descriptors -----------------------------------------------------------

struct LimitCase {
    const char* name;
    std::string bundle;
    bool desktop;
};

void PrintTo(const LimitCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaultDescriptorLimit : public testing::TestWithParam<LimitCase> { };

// Eight descriptors: the three standard ones, and five for the walk, the
// pipe, the child and the desktop together.
TEST_P(FaultDescriptorLimit, RunsTheInstallerWithEightDescriptors)
{
    std::unique_ptr<XServer> server;
    PipedProcess::Options options = withoutDesktop();
    if (GetParam().desktop) {
        server = std::make_unique<XServer>();
        options = {};
        options.environment = { server->displayVariable() };
    }
    Medium medium;
    // A program, not a script: the shell itself needs more than eight.
    medium.addInstallerProgram(GetParam().bundle, "report_fds");
    options.environment.push_back("REPORT_TO=" + medium.mark("report"));
    options.arguments = { "8", medium.launcher() };
    PipedProcess launcher(std::string(SUPPORT_DIR) + "/with_fd_limit", options);

    auto status = launcher.waitFor(soon);
    EXPECT_TRUE(exitedWith(status, 0)) << (status ? *status : -1);
    auto report = helpers::readFile(medium.mark("report"));
    EXPECT_NE(report.find("\nfd 1 pipe:"), std::string::npos) << "the installer ran, its output on a pipe:\n" << report;
    EXPECT_EQ(report.find("\nfd 3 "), std::string::npos) << "and got nothing of the launcher's own:\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultDescriptorLimit,
    testing::Values(LimitCase { "Shallow", "Oberlune.app", false },
        LimitCase { "DeepInTheTree", [] {
                       std::string path;
                       for (int level = 0; level < 40; ++level)
                           path += "level" + std::to_string(level) + "/";
                       return path + "Oberlune.app";
                   }(),
            false },
        LimitCase { "OnADesktop", "Vendor/Oberlune.app", true }),
    [](const auto& info) { return std::string(info.param.name); });
