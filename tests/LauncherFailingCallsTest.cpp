// The real launcher where one system call fails as a failing medium, a dead
// FUSE mount, a file system without locks or a sandbox would make it fail,
// the error injected by a seccomp filter (tests/support/with_failing_call).

#include "helpers/Medium.h"
#include "helpers/Privileges.h"
#include "helpers/Watchdog.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace std::chrono_literals;
using helpers::exitedWith;
using helpers::Medium;
using helpers::PipedProcess;

namespace {

constexpr auto soon = 20s; // only has to beat a hang

#if defined(__x86_64__)
#define SKIP_UNLESS_FILTER_FITS() \
    do {                          \
    } while (false)
#else
#define SKIP_UNLESS_FILTER_FITS() GTEST_SKIP() << "the seccomp filter is written for x86-64"
#endif

// The launcher of `medium` with `call` failing with `error`.
PipedProcess startWithFailing(const Medium& medium, const char* call, const char* error)
{
    return PipedProcess(std::string(SUPPORT_DIR) + "/with_failing_call",
        { .arguments = { call, error, medium.launcher() }, .unset = { "DISPLAY" } });
}

// An installer bundle whose Info.plist names "Other" as its executable,
// beside the fallback "Oberlune": which one runs tells whether the
// Info.plist was read, passed over as absent, or neither.
void addBundleWithInfo(const Medium& medium)
{
    medium.addInstaller("Vendor/Oberlune.app", "touch \"$TRACE/fallback\"");
    auto contents = medium.install() + "/Vendor/Oberlune.app/Contents";
    helpers::writeFile(contents + "/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleExecutable</key><string>Other</string></dict></plist>\n");
    helpers::writeFile(contents + "/MacOS/Other", "#!/bin/sh\ntouch '" + medium.trace() + "/other'\n", 0755);
}

// Each row of the absence table, for the Info.plist's open: only what
// plainly says "nothing there" lets the fallback run; anything else is a
// look that could not be made.
struct AbsenceCase {
    const char* error;
    bool absent;
    friend void PrintTo(const AbsenceCase& c, std::ostream* out) { *out << c.error; }
};

class LauncherWhereTheInfoFileFails : public testing::TestWithParam<AbsenceCase> {
    helpers::Watchdog _watchdog;
};

TEST_P(LauncherWhereTheInfoFileFails, RunsTheFallbackOnlyForAbsence)
{
    SKIP_UNLESS_FILTER_FITS();
    Medium medium;
    addBundleWithInfo(medium);
    auto launcher = startWithFailing(medium, "open-file", GetParam().error);
    auto status = launcher.waitFor(soon);
    ASSERT_TRUE(status) << "the launcher did not end";
    EXPECT_FALSE(helpers::exists(medium.mark("other"))) << "the error was not injected";
    if (GetParam().absent) {
        EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
        EXPECT_TRUE(helpers::exists(medium.mark("fallback"))) << "the fallback executable did not run";
    } else {
        EXPECT_TRUE(exitedWith(status, 126)) << "wait status " << *status;
        EXPECT_FALSE(helpers::exists(medium.mark("fallback"))) << "a look that failed passed for absence";
    }
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherWhereTheInfoFileFails,
    testing::Values(AbsenceCase { "ENOENT", true }, AbsenceCase { "ENOTDIR", true },
        // A link loop, a socket, a device without its driver: nothing to read.
        AbsenceCase { "ELOOP", true }, AbsenceCase { "ENXIO", true }, AbsenceCase { "ENODEV", true },
        AbsenceCase { "EACCES", false }, AbsenceCase { "EIO", false },
        // Not in the table at all: an NFS handle gone stale, a dead FUSE
        // mount.
        AbsenceCase { "ESTALE", false }, AbsenceCase { "ENOTCONN", false }),
    [](const auto& info) { return std::string(info.param.error); });

class LauncherWithFailingCalls : public testing::Test {
    helpers::Watchdog _watchdog;
};

// NFS without a lock manager and some FUSE file systems answer every flock
// with ENOLCK: no lock can be had there, so the installer simply runs,
// as the README says for media without locks.
TEST_F(LauncherWithFailingCalls, RunsTheInstallerWhereNoLockCanBeHad)
{
    SKIP_UNLESS_FILTER_FITS();
    Medium medium;
    medium.addInstaller("Oberlune.app", "touch \"$TRACE/ran\"");
    auto launcher = startWithFailing(medium, "flock", "ENOLCK");
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_TRUE(helpers::exists(medium.mark("ran"))) << "ENOLCK was taken for another launcher";
}

// A sandbox that does not know openat2 may answer EPERM rather than
// ENOSYS; the walk then opens folders the plain way.
TEST_F(LauncherWithFailingCalls, FindsTheInstallerWhereASandboxRefusesOpenat2)
{
    SKIP_UNLESS_FILTER_FITS();
    Medium medium;
    medium.addInstaller("Jorvo/Deeper/Oberlune.app", "touch \"$TRACE/ran\"");
    auto launcher = startWithFailing(medium, "openat2", "EPERM");
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_TRUE(helpers::exists(medium.mark("ran")));
}

} // namespace
