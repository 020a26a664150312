// A desktop session whose test is killed with SIGKILL, as ctest ends a test
// at its timeout, leaves nothing behind: no process (its compositor or X
// server, its buses and what they started, XWayland, its clients), nothing
// in the test's temporary folder (scratch folders, bus sockets) and no X
// lock file in /tmp. The test here is hold_session, which makes its session
// with the helpers the desktop tests use; everything it starts inherits
// its TMPDIR and a variable of this check's own, by which what is left is
// found even once its parent has gone.

#include "helpers/Files.h"
#include "helpers/MarkedProcesses.h"
#include "helpers/PipedProcess.h"
#include "helpers/ProcFacts.h"
#include "helpers/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Process {
    pid_t pid;
    std::string started; // the start time, against a number used again
    std::string command;
};

std::map<pid_t, std::vector<std::string>> everyStat()
{
    std::map<pid_t, std::vector<std::string>> all;
    DIR* processes = ::opendir("/proc");
    while (auto* item = processes ? ::readdir(processes) : nullptr) {
        if (item->d_name[0] < '0' || item->d_name[0] > '9')
            continue;
        auto pid = static_cast<pid_t>(std::stol(item->d_name));
        try {
            all[pid] = helpers::statFields(pid);
        } catch (const std::exception&) {
            // ended meanwhile
        }
    }
    if (processes)
        ::closedir(processes);
    return all;
}

std::string commandOf(pid_t pid)
{
    try {
        auto name = helpers::procFile(pid, "comm");
        return name.substr(0, name.find('\n'));
    } catch (const std::exception&) {
        return {};
    }
}

// `root` and all below it now. statFields numbers as the kernel does: the
// state is field 3, the parent 4, the start time 22.
std::vector<Process> descendants(pid_t root)
{
    auto all = everyStat();
    std::vector<Process> found;
    std::vector<pid_t> parents = { root };
    while (!parents.empty()) {
        auto parent = parents.back();
        parents.pop_back();
        for (const auto& [pid, fields] : all)
            if (fields.size() > 22 && std::stol(fields[4]) == parent) {
                found.push_back({ pid, fields[22], commandOf(pid) });
                parents.push_back(pid);
            }
    }
    return found;
}

// The processes, not yet ended, whose environment holds `entry`.
std::vector<Process> marked(const std::string& entry)
{
    std::vector<Process> found;
    for (const auto& [pid, fields] : everyStat())
        if (fields.size() > 22 && fields[3] != "Z" && helpers::environmentHolds(std::to_string(pid).c_str(), entry))
            found.push_back({ pid, fields[22], commandOf(pid) });
    return found;
}

bool stillThere(const Process& process)
{
    try {
        auto fields = helpers::statFields(process.pid);
        return fields.size() > 22 && fields[22] == process.started && fields[3] != "Z";
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

// What /tmp/.X<n>-lock files name one of `processes`.
std::vector<std::string> locksOf(const std::vector<Process>& processes)
{
    std::vector<std::string> found;
    for (const auto& name : entriesOf("/tmp")) {
        if (name.rfind(".X", 0) != 0 || name.size() < 8 || name.substr(name.size() - 5) != "-lock")
            continue;
        std::string text;
        try {
            text = helpers::readFile("/tmp/" + name);
        } catch (const std::exception&) {
            continue;
        }
        for (const auto& process : processes)
            if (std::atol(text.c_str()) == process.pid)
                found.push_back(name + " (" + process.command + ")");
    }
    return found;
}

template <typename Condition> bool eventually(Condition condition)
{
    // The reaper may have a whole desktop to end.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string names(const std::vector<Process>& processes)
{
    std::string text;
    for (const auto& process : processes)
        text += std::to_string(process.pid) + " " + process.command + "; ";
    return text;
}

struct Case {
    const char* session;
    const char* program; // one of its processes, proof that it was up
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.session;
}

class SessionLeftovers : public testing::TestWithParam<Case> { };

TEST_P(SessionLeftovers, NothingOfTheSessionOfATestKilledWithSigkillRemains)
{
    helpers::TempDir scratch("session-leftovers");
    auto temporary = scratch / "tmp";
    helpers::makeFolders(temporary);
    // The session's user finds its folders below it.
    ::chmod(scratch.path().c_str(), 0755);
    ::chmod(temporary.c_str(), 01777);
    auto check = std::string("OBERLUNE_LEFTOVER_CHECK=") + std::to_string(::getpid()) + "-" + GetParam().session;
    helpers::PipedProcess test(SUPPORT_DIR "/hold_session",
        { .arguments = { GetParam().session }, .environment = { "TMPDIR=" + temporary, check }, .pipeOutput = true });
    auto said = test.readLine(180s);
    ASSERT_EQ(said, std::optional<std::string>("ready"));

    // What wlroots starts XWayland with is a double fork: that is no
    // descendant, but carries the check's variable.
    auto session = descendants(test.pid());
    for (const auto& process : marked(check))
        if (std::none_of(session.begin(), session.end(), [&](const Process& known) { return known.pid == process.pid; }))
            session.push_back(process);
    bool up = false;
    for (const auto& process : session)
        up = up || process.command == GetParam().program;
    ASSERT_TRUE(up) << names(session);
    test.signal(SIGKILL);
    ASSERT_TRUE(test.waitFor(20s));

    std::vector<Process> left;
    EXPECT_TRUE(eventually([&] {
        left.clear();
        for (const auto& process : session)
            if (stillThere(process))
                left.push_back(process);
        return left.empty();
    })) << names(left);
    EXPECT_TRUE(eventually([&] { return (left = marked(check)).empty(); })) << names(left);
    std::vector<std::string> entries;
    EXPECT_TRUE(eventually([&] { return (entries = entriesOf(temporary)).empty(); })) << testing::PrintToString(entries);
    EXPECT_EQ(locksOf(session), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionLeftovers,
    testing::Values(Case { "sway", "Xwayland" }, Case { "kwin", "Xwayland" }, Case { "gnome", "gnome-shell" },
        Case { "gnome-shell-x11", "gnome-shell" }),
    [](const testing::TestParamInfo<Case>& info) {
        std::string name = info.param.session;
        for (auto& c : name)
            if (c == '-')
                c = '_';
        return name;
    });

} // namespace
