// The real launcher where it cannot look: folders it may not read, too few
// descriptors, paths longer than the system takes, and a file system
// mounted inside the install folder. Where something is really absent the
// outcomes stay as before; where the launcher could not look it ends at
// once with 126, so that nobody takes it for an installer that ran.

#include "helpers/DeepTree.h"
#include "helpers/Medium.h"
#include "helpers/Privileges.h"
#include "helpers/Sanitizers.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using helpers::exitedWith;
using helpers::Medium;
using helpers::PipedProcess;

namespace {

constexpr auto soon = 20s; // only has to beat a hang

// Enough levelName() folders, of 20 bytes and a separator each, for a
// path through them to be longer than PATH_MAX.
constexpr int levelsBeyondPathMax = PATH_MAX / 21 + 10;

void setMode(const std::string& path, mode_t mode)
{
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

// Everything in the medium open to every user, whatever the umask, and the
// trace folder writable by all, so that an installer run as another user
// can leave its marks.
void openToEveryone(const Medium& medium)
{
    auto scratch = std::filesystem::path(medium.root()).parent_path();
    setMode(scratch, 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch)) {
        if (entry.is_directory() && !entry.is_symlink())
            setMode(entry.path(), 0755);
    }
    setMode(medium.trace(), 0777);
}

// The launcher as "nobody" when the tests run as root, who may read
// anything; otherwise as the user running the tests.
PipedProcess startUnprivileged(const Medium& medium)
{
    PipedProcess::Options options { .unset = { "DISPLAY" } };
    if (::geteuid() != 0)
        return PipedProcess(medium.launcher(), options);
    options.arguments = { "--reuid=" + std::to_string(helpers::nobodyUser), "--regid=" + std::to_string(helpers::nobodyGroup),
        "--clear-groups", medium.launcher() };
    return PipedProcess("/usr/bin/setpriv", options);
}

std::string touching(const Medium& medium, const std::string& mark)
{
    return "touch '" + medium.mark(mark) + "'";
}

struct RefusedCase {
    const char* name;
    void (*layOut)(const Medium&);
    // Made after the medium is opened to everyone.
    void (*lockUp)(const Medium&);
    int status;
    const char* ran; // the mark of the installer that must have run, if any
    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
};

class CouldNotLookAsAnotherUser : public testing::TestWithParam<RefusedCase> { };

} // namespace

TEST_P(CouldNotLookAsAnotherUser, EndsWith126OnlyWhereItWasRefused)
{
    Medium medium;
    GetParam().layOut(medium);
    openToEveryone(medium);
    GetParam().lockUp(medium);

    auto launcher = startUnprivileged(medium);
    auto status = launcher.waitFor(soon);
    ASSERT_TRUE(status) << "the launcher is still running";
    EXPECT_TRUE(exitedWith(status, GetParam().status)) << "status " << *status;
    for (const char* mark : { "fallback", "named", "first", "second" }) {
        bool expected = GetParam().ran && std::string(GetParam().ran) == mark;
        EXPECT_EQ(helpers::exists(medium.mark(mark)), expected) << mark;
    }
}

INSTANTIATE_TEST_SUITE_P(CouldNotLook, CouldNotLookAsAnotherUser,
    testing::Values(
        RefusedCase { "BundleOfMode000",
            [](const Medium& m) { m.addInstaller("Vendor/Oberlune.app", touching(m, "fallback")); },
            [](const Medium& m) { setMode(m.install() + "/Vendor/Oberlune.app", 0); }, 126, nullptr },
        RefusedCase { "MacOSFolderOfMode0600",
            [](const Medium& m) { m.addInstaller("Vendor/Oberlune.app", touching(m, "fallback")); },
            [](const Medium& m) { setMode(m.install() + "/Vendor/Oberlune.app/Contents/MacOS", 0600); }, 126, nullptr },
        // The unread list may name another executable than the fallback.
        RefusedCase { "InfoPlistOfMode000",
            [](const Medium& m) {
                m.addInstaller("Vendor/Oberlune.app", touching(m, "fallback"));
                helpers::writeFile(m.install() + "/Vendor/Oberlune.app/Contents/MacOS/Setup", "#!/bin/sh\n" + touching(m, "named") + "\n", 0755);
                helpers::writeFile(m.install() + "/Vendor/Oberlune.app/Contents/Info.plist",
                    "<plist><dict><key>CFBundleExecutable</key><string>Setup</string></dict></plist>");
            },
            [](const Medium& m) { setMode(m.install() + "/Vendor/Oberlune.app/Contents/Info.plist", 0); }, 126, nullptr },
        RefusedCase { "InstallFolderOfMode000",
            [](const Medium& m) { m.addInstaller("Oberlune.app", touching(m, "fallback")); },
            [](const Medium& m) { setMode(m.install(), 0); }, 126, nullptr },
        // It might hold the first installer in the walk's order.
        RefusedCase { "FolderBeforeTheInstallerOfMode000",
            [](const Medium& m) {
                m.addInstaller("A/Oberlune.app", touching(m, "first"));
                m.addInstaller("B/Oberlune.app", touching(m, "second"));
            },
            [](const Medium& m) { setMode(m.install() + "/A", 0); }, 126, nullptr },
        // The walk stops at the first installer and never comes to it.
        RefusedCase { "FolderAfterTheInstallerOfMode000",
            [](const Medium& m) {
                m.addInstaller("A/Oberlune.app", touching(m, "first"));
                m.addInstaller("B/Oberlune.app", touching(m, "second"));
            },
            [](const Medium& m) { setMode(m.install() + "/B", 0); }, 0, "first" }),
    [](const auto& info) { return std::string(info.param.name); });

// With too few descriptors the walk cannot open the install folder or the
// folders below it; that once left the launcher idle for ever, as if
// nothing had been found.
TEST(CouldNotLook, EndsWith126WithTooFewDescriptors)
{
    if (helpers::sanitized)
        GTEST_SKIP() << "the sanitizers' own checks need descriptors beyond these few";
    for (int limit : { 4, 5, 6 }) {
        SCOPED_TRACE(limit);
        Medium medium;
        medium.addInstallerProgram("Vendor/Oberlune.app", "report_fds");
        PipedProcess launcher(std::string(SUPPORT_DIR) + "/with_fd_limit",
            { .arguments = { std::to_string(limit), medium.launcher() },
                .environment = { "REPORT_TO=" + medium.mark("report") },
                .unset = { "DISPLAY" } });
        auto status = launcher.waitFor(soon);
        ASSERT_TRUE(status) << "the launcher is still running";
        EXPECT_TRUE(exitedWith(status, 126)) << "status " << *status;
        EXPECT_FALSE(helpers::exists(medium.mark("report"))) << "the installer ran";
    }
}

namespace {

// Works in `folder` while it lives, so that a program started meanwhile
// starts there: a folder deeper than PATH_MAX has no path to hand it.
class WorkingIn {
public:
    explicit WorkingIn(int folder)
        : _saved(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (_saved < 0 || ::fchdir(folder) != 0)
            throw std::system_error(errno, std::generic_category(), "fchdir");
    }
    ~WorkingIn()
    {
        if (::fchdir(_saved) != 0)
            std::abort();
        ::close(_saved);
    }
    WorkingIn(const WorkingIn&) = delete;
    WorkingIn& operator=(const WorkingIn&) = delete;

private:
    int _saved;
};

// An installer bundle in the folder open on `folder`, which it closes.
void makeInstallerAt(int folder, const std::string& script)
{
    for (const char* name : { "Oberlune.app", "Contents", "MacOS" }) {
        helpers::makeFolderAt(folder, name);
        int next = helpers::openFolder(folder, name);
        ::close(folder);
        folder = next;
    }
    helpers::makeFileAt(folder, "Oberlune", "#!/bin/sh\n" + script + "\n", 0755);
    ::close(folder);
}

} // namespace

// Deeper than PATH_MAX the kernel cannot name the launcher's own file, and
// the launcher once looked for Software/Install at the top of the host's
// file system instead.
TEST(CouldNotLook, EndsWith126WhenItCannotTellWhereItIs)
{
    helpers::TempDir scratch;
    helpers::DeepTreeCleanup cleanup { scratch.path() };
    int top = helpers::openFolder(AT_FDCWD, scratch.path());
    int root = helpers::makeFolderChain(top, 'r', levelsBeyondPathMax);
    ::close(top);

    int install = ::dup(root);
    for (const char* name : { "Software", "Install" }) {
        helpers::makeFolderAt(install, name);
        int next = helpers::openFolder(install, name);
        ::close(install);
        install = next;
    }
    makeInstallerAt(install, "touch '" + (scratch / "ran") + "'");
    int folder = ::dup(root);
    for (const char* name : { "Launcher.app", "Contents", "MacOS" }) {
        helpers::makeFolderAt(folder, name);
        int next = helpers::openFolder(folder, name);
        ::close(folder);
        folder = next;
    }
    helpers::makeFileAt(folder, "Launcher", helpers::readFile(LAUNCHER_BINARY), 0755);
    ::close(folder);

    std::optional<int> status;
    {
        WorkingIn there(root);
        PipedProcess launcher("./Launcher.app/Contents/MacOS/Launcher", { .unset = { "DISPLAY" } });
        ::close(root);
        status = launcher.waitFor(soon);
    }
    ASSERT_TRUE(status) << "the launcher is still running";
    EXPECT_TRUE(exitedWith(status, 126)) << "status " << *status;
    EXPECT_FALSE(helpers::exists(scratch / "ran"));
}

// The walk reaches an installer below PATH_MAX's depth, but no path to it
// can be handed to the system: once read as "no executable", status 0.
TEST(CouldNotLook, EndsWith126ForAnInstallerBeyondPathMax)
{
    Medium medium;
    helpers::makeFolders(medium.install());
    helpers::DeepTreeCleanup cleanup { medium.install() };
    int install = helpers::openFolder(AT_FDCWD, medium.install());
    int deep = helpers::makeFolderChain(install, 'i', levelsBeyondPathMax);
    ::close(install);
    makeInstallerAt(deep, touching(medium, "ran"));

    auto launcher = medium.start({ .unset = { "DISPLAY" } });
    auto status = launcher.waitFor(soon);
    ASSERT_TRUE(status) << "the launcher is still running";
    EXPECT_TRUE(exitedWith(status, 126)) << "status " << *status;
    EXPECT_FALSE(helpers::exists(medium.mark("ran")));
}

// A file system mounted inside the install folder is not the medium's: the
// installer on it is passed over like the rest of it, and the first one
// on the install folder's own file system runs.
TEST(CouldNotLook, RunsNoInstallerFromAnotherFileSystem)
{
    Medium medium;
    medium.addInstaller("B/Oberlune.app", touching(medium, "second"));
    helpers::makeFolders(medium.install() + "/A");

    // unshare(1) makes the mount in a namespace of the launcher's own; a
    // user other than root maps itself to root in a user namespace first.
    std::vector<std::string> unshare = { "--mount", "--propagation", "private" };
    if (::geteuid() != 0)
        unshare.insert(unshare.begin(), "--map-root-user");
    auto probe = unshare;
    probe.push_back("/bin/true");
    if (!exitedWith(helpers::runToEnd("/usr/bin/unshare", { .arguments = probe }).status, 0))
        SKIP_OUTSIDE_CI("no mount namespace for this user");

    auto arguments = unshare;
    for (std::string argument :
        { std::string("/bin/sh"), std::string("-c"),
            std::string("mount -t tmpfs tmpfs \"$1\" && mkdir -p \"$1/Oberlune.app/Contents/MacOS\" && "
                        "printf '#!/bin/sh\\ntouch \"%s\"\\n' \"$2\" >\"$1/Oberlune.app/Contents/MacOS/Oberlune\" && "
                        "chmod 755 \"$1/Oberlune.app/Contents/MacOS/Oberlune\" && exec \"$3\""),
            std::string("sh"), medium.install() + "/A", medium.mark("first"), medium.launcher() })
        arguments.push_back(argument);
    PipedProcess launcher("/usr/bin/unshare", { .arguments = arguments, .unset = { "DISPLAY" } });
    auto status = launcher.waitFor(soon);
    ASSERT_TRUE(status) << "the launcher is still running";
    EXPECT_TRUE(exitedWith(status, 0)) << "status " << *status;
    EXPECT_FALSE(helpers::exists(medium.mark("first"))) << "the installer on the mounted file system ran";
    EXPECT_TRUE(helpers::exists(medium.mark("second")));
}
