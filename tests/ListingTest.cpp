#include "platform/FileManager.h"
#include "platform/Path.h"

#include "helpers/DeepTree.h"
#include "helpers/Privileges.h"
#include "helpers/Sanitizers.h"
#include "helpers/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if HELPERS_ADDRESS_SANITIZER
// The sanitizer's allocator keeps its own count; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using helpers::DeepTreeCleanup;
using helpers::levelName;
using helpers::makeFileAt;
using helpers::makeFolderAt;
using helpers::openFolder;
using platform::FileManager;

namespace {

// A walk that never ends shows up as a listing longer than this.
constexpr std::size_t itemLimit = 200000;

// The items up to the end, or to one past the limit.
std::vector<std::string> itemsOf(platform::SubpathEnumerator& enumerator)
{
    std::vector<std::string> items;
    while (auto item = enumerator.nextObject()) {
        items.push_back(std::move(*item));
        if (items.size() > itemLimit)
            break;
    }
    return items;
}

std::optional<std::vector<std::string>> listing(const std::string& path)
{
    auto subpaths = FileManager::defaultManager().subpathsAtPath(path);
    if (!subpaths)
        return std::nullopt;
    auto& enumerator = subpaths->objectEnumerator();
    auto items = itemsOf(enumerator);
    if (items.size() <= itemLimit) {
        EXPECT_EQ(enumerator.nextObject(), std::nullopt) << "an exhausted listing must stay exhausted";
    }
    return items;
}

constexpr const char* sought = "Oberlune.app";

// What a walk for `sought` alone lists, up to the end.
std::optional<std::vector<std::string>> namedListing(const std::string& path)
{
    auto subpaths = FileManager::defaultManager().subpathsNamedAtPath(path, sought);
    if (!subpaths)
        return std::nullopt;
    auto& enumerator = subpaths->objectEnumerator();
    auto items = itemsOf(enumerator);
    if (items.size() <= itemLimit) {
        EXPECT_EQ(enumerator.nextObject(), std::nullopt) << "an exhausted listing must stay exhausted";
    }
    return items;
}

// The items of the whole listing that a walk for `sought` must list.
std::vector<std::string> namedIn(const std::vector<std::string>& items)
{
    std::vector<std::string> named;
    for (const auto& item : items) {
        if (platform::lastPathComponent(item) == sought)
            named.push_back(item);
    }
    return named;
}

std::system_error failure(const std::string& what)
{
    return std::system_error(errno, std::generic_category(), what);
}

// "dir/" makes a folder, "name -> target" a symbolic link ("@" in the target
// stands for `root`), anything else an empty file.
void build(const std::string& root, const std::vector<std::string>& items)
{
    for (const auto& item : items) {
        auto arrow = item.find(" -> ");
        if (arrow != std::string::npos) {
            auto target = item.substr(arrow + 4);
            if (target.starts_with('@'))
                target = root + target.substr(1);
            if (::symlink(target.c_str(), (root + "/" + item.substr(0, arrow)).c_str()) != 0)
                throw failure("symlink " + item);
        } else if (item.ends_with('/')) {
            if (::mkdir((root + "/" + item).c_str(), 0755) != 0)
                throw failure("mkdir " + item);
        } else {
            helpers::writeFile(root + "/" + item, "");
        }
    }
}

void setMode(const std::string& path, mode_t mode)
{
    if (::chmod(path.c_str(), mode) != 0)
        throw failure("chmod " + path);
}

// Long listings are compared item by item so that a failure names the
// first difference instead of printing thousands of long paths.
void expectSameListing(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    EXPECT_EQ(actual.size(), expected.size());
    auto count = std::min(actual.size(), expected.size());
    for (std::size_t index = 0; index < count; ++index) {
        if (actual[index] != expected[index]) {
            ADD_FAILURE() << "first difference at item " << index << " (" << actual[index].size() << " vs "
                          << expected[index].size() << " bytes): ..." << actual[index].substr(actual[index].size() > 60 ? actual[index].size() - 60 : 0)
                          << " vs ..." << expected[index].substr(expected[index].size() > 60 ? expected[index].size() - 60 : 0);
            return;
        }
    }
}

// Runs `body` in a forked child, which may change its user or its limits
// without touching the test process. The child's standard streams stay; its
// other descriptors are closed and the result comes back on descriptor 3.
struct ChildOutcome {
    bool finished = false;
    int status = 0;
    std::string output;
};

ChildOutcome runInChild(const std::function<std::string()>& body)
{
    constexpr int deadlineSeconds = 60;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw failure("pipe");
    pid_t child = ::fork();
    if (child < 0)
        throw failure("fork");
    if (child == 0) {
        ::alarm(deadlineSeconds);
        if (::dup2(ends[1], 3) < 0)
            ::_exit(3);
        ::close_range(4, ~0U, 0);
        std::string output;
        try {
            output = body();
        } catch (...) {
            ::_exit(2);
        }
        for (std::string_view rest = output; !rest.empty();) {
            auto written = ::write(3, rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                ::_exit(4);
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ::_exit(0);
    }

    ::close(ends[1]);
    ChildOutcome outcome;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds + 10);
    char chunk[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready { ends[0], POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        auto count = ::read(ends[0], chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            outcome.finished = true;
            break;
        }
        outcome.output.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(ends[0]);
    if (!outcome.finished)
        ::kill(child, SIGKILL);
    ::waitpid(child, &outcome.status, 0);
    return outcome;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) {
        out += item;
        out.push_back('\0');
    }
    return out;
}

std::vector<std::string> split(std::string_view text)
{
    std::vector<std::string> items;
    for (std::size_t end; (end = text.find('\0')) != std::string_view::npos; text.remove_prefix(end + 1))
        items.emplace_back(text.substr(0, end));
    return items;
}

std::size_t liveHeapBytes()
{
#if HELPERS_ADDRESS_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

struct OrderCase {
    const char* label;
    std::vector<std::string> tree;
    std::vector<std::string> expected;
};

class ListingOrder : public testing::TestWithParam<OrderCase> { };

TEST_P(ListingOrder, ListsEveryItemInByteOrderDepthFirst)
{
    helpers::TempDir scratch;
    build(scratch.path(), GetParam().tree);
    EXPECT_EQ(listing(scratch.path()), GetParam().expected);
    EXPECT_EQ(namedListing(scratch.path()), namedIn(GetParam().expected)) << "the walk for one name";
}

INSTANTIATE_TEST_SUITE_P(Trees, ListingOrder,
    testing::Values(
        OrderCase { "BytesNotLocale",
            { "b", "B", "a", "_x", "Z", "10", "9" },
            { "10", "9", "B", "Z", "_x", "a", "b" } },
        // High bytes sort after ASCII: a signed comparison would put them first.
        OrderCase { "UnusualNames",
            { " lead", "a b", "x\ny", "\xff", "\xc3\xa9t\xc3\xa9", "z", "-", ".hidden", "..." },
            { " lead", "-", "...", ".hidden", "a b", "x\ny", "z", "\xc3\xa9t\xc3\xa9", "\xff" } },
        // A name sorts before the longer names it begins.
        OrderCase { "SharedBeginnings",
            { "Oberlune.app.bak", "Oberlune.app", "Oberlune", "Oberlune.apP", "Oberlune.apa" },
            { "Oberlune", "Oberlune.apP", "Oberlune.apa", "Oberlune.app", "Oberlune.app.bak" } },
        // Sorting whole paths would put "a-b" and "a.txt" (before '/') ahead
        // of the insides of "a".
        OrderCase { "FolderBeforeItsContents",
            { "a/", "a/y/", "a/y/z", "a/x", "a-b", "a.txt", "b/", "b/c/", "b/c/d/", "b/c/d/e", "c" },
            { "a", "a/x", "a/y", "a/y/z", "a-b", "a.txt", "b", "b/c", "b/c/d", "b/c/d/e", "c" } },
        OrderCase { "InsidesOfBundles",
            { "Oberlune.app/", "Oberlune.app/Contents/", "Oberlune.app/Contents/MacOS/",
                "Oberlune.app/Contents/MacOS/Oberlune", "Oberlune.app/Contents/Info.plist" },
            { "Oberlune.app", "Oberlune.app/Contents", "Oberlune.app/Contents/Info.plist",
                "Oberlune.app/Contents/MacOS", "Oberlune.app/Contents/MacOS/Oberlune" } },
        OrderCase { "EmptyTop", {}, {} },
        OrderCase { "EmptyFolders", { "e/", "f/", "f/g/" }, { "e", "f", "f/g" } },
        // Links are items of their own, whatever they point at, and are
        // never entered: "loop" and "up" would otherwise never end.
        OrderCase { "LinksListedNotFollowed",
            { "real/", "real/inside", "loop -> .", "up -> ..", "link -> real", "absolute -> @/real",
                "Oberlune.app -> real", "dangling -> nowhere", "real/back -> .." },
            { "Oberlune.app", "absolute", "dangling", "link", "loop", "real", "real/back", "real/inside",
                "up" } }),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.label; });

TEST(Listing, NoValueWhenTopIsNotAnOpenableFolder)
{
    helpers::TempDir scratch;
    build(scratch.path(), { "real/", "file", "dangling -> nowhere", "tofile -> file" });

    const std::string paths[] = {
        scratch / "missing",
        scratch / "file",
        scratch / "file/below",
        scratch / "dangling",
        scratch / "tofile",
        "",
        // Cut at the NUL, this would name the folder "real".
        scratch.path() + std::string("/real\0/x", 8),
    };
    for (const auto& path : paths)
        EXPECT_EQ(listing(path), std::nullopt) << path;
}

TEST(Listing, TopMayBeReachedThroughALink)
{
    helpers::TempDir scratch;
    build(scratch.path(), { "real/", "real/x", "real/y/", "real/y/z", "top -> real" });
    EXPECT_EQ(listing(scratch / "top"), (std::vector<std::string> { "x", "y", "y/z" }));
}

TEST(Listing, FirstInstallerIsTheFirstInListingOrder)
{
    // Breadth first would find "B/Oberlune.app"; an unsorted walk any of them.
    helpers::TempDir scratch;
    build(scratch.path(),
        { "a/", "a/Oberlune.app/", "B/", "B/Oberlune.app/", "A/", "A/x/", "A/x/y/", "A/x/y/Oberlune.app/",
            "A/Oberlune.app.bak/", "A/oberlune.app/", "Oberlune.app.txt" });

    auto subpaths = FileManager::defaultManager().subpathsAtPath(scratch.path());
    ASSERT_TRUE(subpaths);
    auto& enumerator = subpaths->objectEnumerator();
    std::optional<std::string> match;
    for (std::size_t count = 0; count < itemLimit && !match; ++count) {
        auto item = enumerator.nextObject();
        if (!item)
            break;
        if (platform::lastPathComponent(*item) == "Oberlune.app")
            match = item;
    }
    EXPECT_EQ(match, "A/x/y/Oberlune.app");
    EXPECT_EQ(namedListing(scratch.path()),
        (std::vector<std::string> { "A/x/y/Oberlune.app", "B/Oberlune.app", "a/Oberlune.app" }));
}

class ListingReads : public testing::TestWithParam<bool> { };

TEST_P(ListingReads, NothingAfterTheItemReturned)
{
    const bool named = GetParam();
    helpers::TempDir scratch;
    build(scratch.path(), { "A/", "A/M/", "A/Oberlune.app/", "A/Oberlune.app/Contents/", "A/Zeta/", "B/" });

    int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    auto watch = [&](const char* folder) {
        int id = ::inotify_add_watch(watcher, (scratch / folder).c_str(), IN_OPEN | IN_ACCESS);
        EXPECT_GE(id, 0) << folder;
        return id;
    };
    // "A/M" comes before the installer, so it shows that the watches see
    // the walk at all.
    int before = watch("A/M");
    const std::pair<const char*, int> after[] = {
        { "A/Oberlune.app", watch("A/Oberlune.app") },
        { "A/Oberlune.app/Contents", watch("A/Oberlune.app/Contents") },
        { "A/Zeta", watch("A/Zeta") },
        { "B", watch("B") },
    };
    auto touched = [&] {
        std::set<int> ids;
        alignas(inotify_event) char events[4096];
        for (ssize_t count; (count = ::read(watcher, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < count;) {
                inotify_event event;
                std::memcpy(&event, events + at, sizeof event);
                ids.insert(event.wd);
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
        return ids;
    };

    auto subpaths = named ? FileManager::defaultManager().subpathsNamedAtPath(scratch.path(), sought)
                          : FileManager::defaultManager().subpathsAtPath(scratch.path());
    ASSERT_TRUE(subpaths);
    auto& enumerator = subpaths->objectEnumerator();
    std::optional<std::string> item;
    for (std::size_t count = 0; count < itemLimit; ++count) {
        item = enumerator.nextObject();
        if (!item || platform::lastPathComponent(*item) == "Oberlune.app")
            break;
    }
    ASSERT_EQ(item, "A/Oberlune.app");

    auto seen = touched();
    EXPECT_TRUE(seen.count(before)) << "the folder listed before the installer was not seen being read";
    for (const auto& [folder, id] : after)
        EXPECT_FALSE(seen.count(id)) << folder << " was read before the walk reached it";

    // Walking on reaches them all, so the silence above was not blindness.
    while (enumerator.nextObject()) { }
    seen = touched();
    for (const auto& [folder, id] : after)
        EXPECT_TRUE(seen.count(id)) << folder << " was not seen being read";
    ::close(watcher);
}

INSTANTIATE_TEST_SUITE_P(Walks, ListingReads, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "ForOneName" : "OfEverything"; });

TEST(Listing, FolderSwappedForALinkIsNotEntered)
{
    helpers::TempDir scratch;
    build(scratch.path(), { "A/", "A/inside", "other/", "other/secret", "z" });

    auto subpaths = FileManager::defaultManager().subpathsAtPath(scratch.path());
    ASSERT_TRUE(subpaths);
    auto& enumerator = subpaths->objectEnumerator();
    ASSERT_EQ(enumerator.nextObject(), "A");

    // "A" has been listed as a folder but not yet entered.
    ASSERT_EQ(::rename((scratch / "A").c_str(), (scratch / "gone").c_str()), 0);
    ASSERT_EQ(::symlink((scratch / "other").c_str(), (scratch / "A").c_str()), 0);

    std::vector<std::string> rest;
    while (auto item = enumerator.nextObject()) {
        rest.push_back(*item);
        if (rest.size() > itemLimit)
            break;
    }
    EXPECT_EQ(rest, (std::vector<std::string> { "other", "other/secret", "z" }));
}

namespace {

// Writes one item to the result descriptor of runInChild() at once, so that
// what was listed before the process ended comes back too.
void report(const std::string& item)
{
    std::string record = item + '\0';
    for (std::string_view rest = record; !rest.empty();) {
        auto written = ::write(3, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            ::_exit(4);
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void reportAll(platform::SubpathEnumerator& enumerator)
{
    for (std::size_t count = 0; count <= itemLimit; ++count) {
        auto item = enumerator.nextObject();
        if (!item)
            return;
        report(*item);
    }
}

bool endedWith(const ChildOutcome& outcome, int code)
{
    return outcome.finished && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == code;
}

struct UnreadableCase {
    const char* label;
    mode_t mode;
    // Listed before the walk comes to what it cannot read.
    std::vector<std::string> listed;
    friend void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.label; }
};

class ListingWithUnreadableFolder : public testing::TestWithParam<UnreadableCase> { };

} // namespace

// A folder the walk cannot read may hold the first match, so the listing
// can no longer say which item comes first: the walk ends the process with
// 126 where it comes to it, having listed what came before as usual.
TEST_P(ListingWithUnreadableFolder, EndsWith126WhereTheWalkCannotRead)
{
    helpers::TempDir scratch;
    build(scratch.path(), { "a/", "a/Oberlune.app", "a/x", "m/", "m/sub/", "m/sub/file", "z/", "z/Oberlune.app", "z/y" });
    // The umask must not decide who may enter the readable ones.
    for (const char* folder : { "", "a", "m/sub", "z" })
        setMode(scratch / folder, 0755);
    setMode(scratch / "m", GetParam().mode);

    // The walk for one name reads the same folders, so it ends at the same
    // point, having listed only the items of that name before it.
    for (bool named : { false, true }) {
        SCOPED_TRACE(named ? "walk for one name" : "walk of everything");
        // Permission bits do not stop root, so a root test walks as "nobody".
        // The top is opened before the switch so that the folders above the
        // scratch folder need not admit that user; the scratch folder itself
        // must, as its subfolders are opened from it.
        auto outcome = runInChild([&]() -> std::string {
            auto subpaths = named ? FileManager::defaultManager().subpathsNamedAtPath(scratch.path(), sought)
                                  : FileManager::defaultManager().subpathsAtPath(scratch.path());
            if (!subpaths)
                return "fail:top folder did not open";
            if (::geteuid() == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(helpers::nobodyGroup) != 0 || ::setuid(helpers::nobodyUser) != 0)
                    return "skip:cannot switch to an unprivileged user";
            }
            int folder = ::open((scratch / "m").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int inner = ::open((scratch / "m/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0 && inner >= 0)
                return "skip:this user may read any folder";
            reportAll(subpaths->objectEnumerator());
            return "";
        });

        ASSERT_TRUE(outcome.finished) << "the child did not finish in time";
        if (outcome.output.starts_with("skip:"))
            SKIP_OUTSIDE_CI(outcome.output.substr(5));
        ASSERT_FALSE(outcome.output.starts_with("fail:")) << outcome.output;
        EXPECT_TRUE(endedWith(outcome, 126)) << "child status " << outcome.status;
        EXPECT_EQ(split(outcome.output), named ? namedIn(GetParam().listed) : GetParam().listed);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ListingWithUnreadableFolder,
    testing::Values(UnreadableCase { "Locked", 0, { "a", "a/Oberlune.app", "a/x", "m" } },
        // Names can be read, but nothing inside can be opened.
        UnreadableCase { "NamesOnly", 0444, { "a", "a/Oberlune.app", "a/x", "m", "m/sub" } },
        // Can be passed through, but not read.
        UnreadableCase { "SearchOnly", 0111, { "a", "a/Oberlune.app", "a/x", "m" } }),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.label; });

// Out of descriptors, the walk cannot tell an empty folder from one it
// could not open; it must end instead of listing the tree as if empty.
TEST(Listing, EndsWith126WhenNoDescriptorIsLeft)
{
    helpers::TempDir scratch;
    build(scratch.path(), { "a/", "a/Oberlune.app/", "z" });
    struct Case {
        const char* where;
        bool topFirst; // the top is opened before the limit comes down
        std::vector<std::string> listed;
    };
    const Case table[] = {
        { "at the top", false, {} },
        { "below the top", true, { "a" } },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.where);
        auto outcome = runInChild([&]() -> std::string {
            // Descriptors 0 to 3 are open in the child; a limit of 4 leaves
            // none, of 5 only the top's.
            auto lower = [](rlim_t count) {
                rlimit limit { count, count };
                return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
            };
            std::optional<platform::Subpaths> subpaths;
            if (row.topFirst) {
                subpaths = FileManager::defaultManager().subpathsAtPath(scratch.path());
                if (!subpaths || !lower(5))
                    return "fail:setting up";
            } else {
                if (!lower(4))
                    return "fail:setrlimit";
                subpaths = FileManager::defaultManager().subpathsAtPath(scratch.path());
                if (!subpaths)
                    return "none";
            }
            reportAll(subpaths->objectEnumerator());
            return "";
        });
        ASSERT_FALSE(outcome.output.starts_with("fail:")) << outcome.output;
        EXPECT_TRUE(endedWith(outcome, 126)) << "child status " << outcome.status << ", output " << outcome.output;
        EXPECT_EQ(split(outcome.output), row.listed);
    }
}

namespace {

// Makes openat2 fail with ENOSYS in this process from now on, as on a
// kernel before 5.6 or in a sandbox that does not know the call.
bool withoutOpenat2()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { static_cast<unsigned short>(std::size(filter)), filter };
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct MountCase {
    const char* label;
    bool openat2;
    std::vector<std::string> expected;
    friend void PrintTo(const MountCase& c, std::ostream* out) { *out << c.label; }
};

class ListingWithMounts : public testing::TestWithParam<MountCase> { };

} // namespace

// Like find -xdev: a folder on another file system is listed by name and
// not entered. The kernel refuses every mount point, a bind mount of the
// same file system too; without openat2 the device decides, and a bind
// mount is then just a folder.
TEST_P(ListingWithMounts, ListsButDoesNotEnterOtherFileSystems)
{
#if !defined(__x86_64__)
    if (!GetParam().openat2)
        GTEST_SKIP() << "the filter that takes openat2 away is written for x86-64";
#endif
    helpers::TempDir scratch;
    build(scratch.path(), { "a/", "a/x", "bind/", "mounted/", "z/", "z/y" });

    auto outcome = runInChild([&]() -> std::string {
        // Mounts made in a namespace of the child's own vanish with it.
        int flags = CLONE_NEWNS | (::geteuid() == 0 ? 0 : CLONE_NEWUSER);
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (::unshare(flags) != 0)
            return "skip:no mount namespace for this user";
        if (flags & CLONE_NEWUSER) {
            helpers::writeFile("/proc/self/setgroups", "deny");
            helpers::writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            helpers::writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "fail:mount --make-rprivate /";
        if (::mount("tmpfs", (scratch / "mounted").c_str(), "tmpfs", 0, "size=1m") != 0)
            return "fail:mount tmpfs";
        if (::mount((scratch / "a").c_str(), (scratch / "bind").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "fail:mount --bind";
        build(scratch / "mounted", { "inside/", "inside/Oberlune.app/", "file" });
        if (!GetParam().openat2 && !withoutOpenat2())
            return "fail:seccomp";
        auto subpaths = FileManager::defaultManager().subpathsAtPath(scratch.path());
        if (!subpaths)
            return "fail:top folder did not open";
        return "list:" + joined(itemsOf(subpaths->objectEnumerator()));
    });

    ASSERT_TRUE(outcome.finished) << "the child did not finish in time";
    if (outcome.output.starts_with("skip:"))
        SKIP_OUTSIDE_CI(outcome.output.substr(5));
    ASSERT_TRUE(outcome.output.starts_with("list:")) << outcome.output << ", status " << outcome.status;
    EXPECT_EQ(split(std::string_view(outcome.output).substr(5)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Mounts, ListingWithMounts,
    testing::Values(MountCase { "Openat2", true, { "a", "a/x", "bind", "mounted", "z", "z/y" } },
        MountCase { "WithoutOpenat2", false, { "a", "a/x", "bind", "bind/x", "mounted", "z", "z/y" } }),
    [](const testing::TestParamInfo<MountCase>& info) { return info.param.label; });

// An install folder that is a link to / once took the walk through /proc,
// /sys and every mounted disk. As root, who may read every folder, the
// walk of the root file system runs to its end without entering them.
TEST(Listing, StaysOnTheRootFileSystemThroughALinkToTheRoot)
{
    if (::geteuid() != 0)
        SKIP_OUTSIDE_CI("only root may read every folder of the root file system");
    struct stat root {};
    ASSERT_EQ(::stat("/", &root), 0);
    std::vector<std::string> mounted;
    for (const char* name : { "proc", "sys", "dev" }) {
        struct stat folder {};
        std::string path = "/";
        path += name;
        if (::stat(path.c_str(), &folder) == 0 && folder.st_dev != root.st_dev)
            mounted.push_back(name);
    }
    if (mounted.empty())
        SKIP_OUTSIDE_CI("neither /proc, /sys nor /dev is a file system of its own");
    helpers::TempDir scratch;
    build(scratch.path(), { "root -> /" });

    auto outcome = runInChild([&]() -> std::string {
        auto subpaths = FileManager::defaultManager().subpathsAtPath(scratch / "root");
        if (!subpaths)
            return "fail:/ did not open";
        auto& enumerator = subpaths->objectEnumerator();
        std::string found;
        std::size_t items = 0;
        while (auto item = enumerator.nextObject()) {
            ++items;
            for (const auto& name : mounted) {
                if (*item == name)
                    found += "listed " + name + "\n";
                else if (item->starts_with(name + "/") && found.find("entered " + name) == std::string::npos)
                    found += "entered " + name + ": " + *item + "\n";
            }
        }
        return found + "items " + std::to_string(items);
    });

    ASSERT_TRUE(outcome.finished) << "the walk of the root file system did not end within a minute";
    ASSERT_TRUE(endedWith(outcome, 0)) << "child status " << outcome.status << ": " << outcome.output;
    EXPECT_EQ(outcome.output.find("entered"), std::string::npos) << outcome.output;
    for (const auto& name : mounted)
        EXPECT_NE(outcome.output.find("listed " + name + "\n"), std::string::npos) << outcome.output;
}

TEST(Listing, ListsTreesDeeperThanPathMax)
{
    constexpr int depth = 300;
    helpers::TempDir scratch;
    DeepTreeCleanup cleanup { scratch.path() };

    std::vector<std::string> expected;
    std::string path;
    int folder = openFolder(AT_FDCWD, scratch.path());
    for (int level = 0; level < depth; ++level) {
        auto name = levelName('d', level);
        makeFolderAt(folder, name);
        int next = openFolder(folder, name);
        ::close(folder);
        folder = next;
        path += (level ? "/" : "") + name;
        expected.push_back(path);
    }
    makeFileAt(folder, "Oberlune.app");
    ::close(folder);
    expected.push_back(path + "/Oberlune.app");
    build(scratch.path(), { "zzz" });
    expected.push_back("zzz");
    ASSERT_GT(expected[expected.size() - 2].size(), std::size_t(PATH_MAX));

    auto items = listing(scratch.path());
    ASSERT_TRUE(items);
    expectSameListing(*items, expected);
}

// Every folder on the way down also holds a later sibling folder, so every
// parent is needed again on the way back up: a walk that keeps one
// descriptor per level runs out at once, one that keeps a few must reopen.
TEST(Listing, ListsDeepTreeWithinEightDescriptors)
{
    if (helpers::sanitized)
        GTEST_SKIP() << "the sanitizers' own checks need descriptors beyond the eight";
    constexpr int depth = 300;
    helpers::TempDir scratch;
    DeepTreeCleanup cleanup { scratch.path() };

    std::vector<std::string> expected;
    std::function<void(int, const std::string&, int)> make = [&](int parent, const std::string& prefix, int level) {
        if (level == depth) {
            makeFileAt(parent, "end");
            expected.push_back(prefix + "end");
            return;
        }
        auto spine = levelName('s', level);
        makeFolderAt(parent, spine);
        expected.push_back(prefix + spine);
        int next = openFolder(parent, spine);
        make(next, prefix + spine + "/", level + 1);
        ::close(next);

        auto side = levelName('t', level);
        makeFolderAt(parent, side);
        expected.push_back(prefix + side);
        int sideFolder = openFolder(parent, side);
        makeFileAt(sideFolder, "f");
        ::close(sideFolder);
        expected.push_back(prefix + side + "/f");
    };
    int top = openFolder(AT_FDCWD, scratch.path());
    make(top, "", 0);
    ::close(top);

    auto outcome = runInChild([&]() -> std::string {
        rlimit limit { 8, 8 };
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "fail:setrlimit";
        auto subpaths = FileManager::defaultManager().subpathsAtPath(scratch.path());
        if (!subpaths)
            return "fail:top folder did not open";
        auto items = itemsOf(subpaths->objectEnumerator());
        // The limit really held: only a handful more descriptors fit.
        int spare = 0;
        while (spare < 16 && ::open("/", O_RDONLY | O_CLOEXEC) >= 0)
            ++spare;
        return std::to_string(spare) + ":" + joined(items);
    });

    ASSERT_TRUE(outcome.finished) << "the child did not finish in time";
    ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << "child status " << outcome.status;
    auto colon = outcome.output.find(':');
    ASSERT_NE(colon, std::string::npos);
    ASSERT_NE(outcome.output.substr(0, colon), "fail") << outcome.output;
    EXPECT_LE(std::stoi(outcome.output.substr(0, colon)), 4) << "the descriptor limit did not apply";
    expectSameListing(split(std::string_view(outcome.output).substr(colon + 1)), expected);
}

TEST(Listing, MemoryFollowsTheLargestFolderNotTheTree)
{
    // 50,000 files with 60-byte names: holding their names alone would take
    // 3 MB, while the largest folder holds 200 of them.
    constexpr int folders = 250;
    constexpr int filesPerFolder = 200;
    helpers::TempDir scratch;
    int top = openFolder(AT_FDCWD, scratch.path());
    for (int f = 0; f < folders; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "folder-%03d", f);
        makeFolderAt(top, name);
        int folder = openFolder(top, name);
        for (int n = 0; n < filesPerFolder; ++n) {
            char file[96];
            std::snprintf(file, sizeof file, "a-file-with-a-name-long-enough-to-cost-memory-%014d", n);
            makeFileAt(folder, file);
        }
        ::close(folder);
    }
    ::close(top);

    std::size_t items = 0;
    std::size_t peak = 0;
    auto baseline = liveHeapBytes();
    {
        auto subpaths = FileManager::defaultManager().subpathsAtPath(scratch.path());
        ASSERT_TRUE(subpaths);
        auto& enumerator = subpaths->objectEnumerator();
        while (auto item = enumerator.nextObject()) {
            if (++items % 97 == 0)
                peak = std::max(peak, liveHeapBytes());
            if (items > itemLimit)
                break;
        }
    }
    EXPECT_EQ(items, std::size_t(folders + folders * filesPerFolder));
    auto grown = peak > baseline ? peak - baseline : 0;
    EXPECT_LT(grown, std::size_t(1) << 20) << "live heap grew by " << grown << " bytes during the walk";
}

// A walk for one name holds no other file's name: on the way down a deep
// tree of full folders, where the walk of everything holds every ancestor's
// names, it holds only the folders on the path.
TEST(Listing, WalkForOneNameHoldsNoOtherFileName)
{
    constexpr int depth = 100;
    constexpr int filesPerLevel = 300;
    helpers::TempDir scratch;
    int folder = openFolder(AT_FDCWD, scratch.path());
    std::string deepest;
    for (int level = 0; level < depth; ++level) {
        for (int n = 0; n < filesPerLevel; ++n) {
            char file[96];
            // After the level's folder in byte order, so they are still to
            // be listed when the walk goes down.
            std::snprintf(file, sizeof file, "z-file-with-a-name-long-enough-to-cost-memory-%014d", n);
            makeFileAt(folder, file);
        }
        auto name = levelName('d', level);
        makeFolderAt(folder, name);
        int next = openFolder(folder, name);
        ::close(folder);
        folder = next;
        deepest += name + "/";
    }
    makeFileAt(folder, sought);
    ::close(folder);
    deepest += sought;

    // Measured when the deepest item comes back: every level is held then.
    auto heldAtTheBottom = [&](bool named) -> std::size_t {
        auto baseline = liveHeapBytes();
        auto subpaths = named ? FileManager::defaultManager().subpathsNamedAtPath(scratch.path(), sought)
                              : FileManager::defaultManager().subpathsAtPath(scratch.path());
        EXPECT_TRUE(subpaths);
        if (!subpaths)
            return 0;
        auto& enumerator = subpaths->objectEnumerator();
        for (std::size_t count = 0; count < itemLimit; ++count) {
            auto item = enumerator.nextObject();
            if (!item)
                break;
            if (*item == deepest) {
                auto held = liveHeapBytes();
                return held > baseline ? held - baseline : 0;
            }
        }
        ADD_FAILURE() << "the deepest item was not listed";
        return 0;
    };
    // The names below are 3 MB in all; the walk of everything shows that
    // this tree would cost memory to a walk that kept them.
    EXPECT_GT(heldAtTheBottom(false), std::size_t(1) << 20);
    auto held = heldAtTheBottom(true);
    // The read buffer (64 KiB) and a few dozen bytes a level.
    EXPECT_LT(held, std::size_t(128) << 10) << "the walk for one name held " << held << " bytes at the bottom";
}

// Random trees of names that resemble the sought one: the walk for one
// name lists exactly the items of that name in the whole listing, in its
// order, wherever they are and whatever they are (folder, file or link).
TEST(Listing, WalkForOneNameListsWhatTheWholeListingHasOfIt)
{
    const char* names[] = { "Oberlune.app", "Oberlune.ap", "Oberlune.appx", "Oberlune.App", "a", "B", "\xff", "Oberlune" };
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        helpers::TempDir scratch;
        unsigned state = seed;
        auto next = [&](unsigned bound) {
            state = state * 1103515245u + 12345u;
            return (state >> 16) % bound;
        };
        std::vector<std::string> items;
        std::function<void(const std::string&, int)> fill = [&](const std::string& prefix, int level) {
            std::set<std::string> used;
            for (unsigned count = next(6); count > 0; --count) {
                std::string name = names[next(std::size(names))];
                if (!used.insert(name).second)
                    continue;
                auto kind = level < 4 ? next(3) : next(2);
                if (kind == 2) {
                    items.push_back(prefix + name + "/");
                    fill(prefix + name + "/", level + 1);
                } else if (kind == 1) {
                    items.push_back(prefix + name + " -> .");
                } else {
                    items.push_back(prefix + name);
                }
            }
        };
        fill("", 0);
        build(scratch.path(), items);
        auto whole = listing(scratch.path());
        ASSERT_TRUE(whole);
        EXPECT_EQ(namedListing(scratch.path()), namedIn(*whole));
    }
}

} // namespace
