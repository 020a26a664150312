// The desktop-neutral rules every backend shares: which window is a
// launch, which window comes first, and when an activation is made again.

#include "platform/desktop/FollowUp.h"
#include "platform/desktop/LaunchRegistry.h"
#include "platform/desktop/Offspring.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using platform::desktop::Arrival;
using platform::desktop::FollowUp;
using platform::desktop::LaunchRegistry;

namespace {
using Registry = LaunchRegistry<int, std::string>;
auto every = [](int, const std::string&) { return true; };
} // namespace

TEST(LaunchRegistry, OnlyTheFirstOpenedWindowOfAKeyIsALaunchUntilItsLastHasGone)
{
    Registry registry;
    EXPECT_TRUE(registry.place(1, "Oberlune", Arrival::Opened));
    EXPECT_FALSE(registry.place(2, "Oberlune", Arrival::Opened)) << "a second window of a running application";
    EXPECT_FALSE(registry.place(1, "Oberlune", Arrival::Opened)) << "the same window told again";
    registry.forget(1);
    EXPECT_FALSE(registry.place(3, "Oberlune", Arrival::Opened)) << "window 2 still stands for it";
    registry.forget(2);
    registry.forget(3);
    EXPECT_TRUE(registry.place(4, "Oberlune", Arrival::Opened)) << "launched again after its last window went";
    registry.forget(99); // unknown windows are nothing to forget
}

TEST(LaunchRegistry, RunningWindowsAreNoLaunchButHoldTheirKey)
{
    Registry registry;
    EXPECT_FALSE(registry.place(1, "Oberlune", Arrival::Running));
    EXPECT_FALSE(registry.place(2, "Oberlune", Arrival::Opened));
    EXPECT_EQ(registry.keyOf(2), "Oberlune");
    registry.clear();
    EXPECT_FALSE(registry.tracks(1));
    EXPECT_TRUE(registry.place(2, "Oberlune", Arrival::Opened));
}

TEST(LaunchRegistry, AWindowThatChangesItsKeyLaunchesTheNewOneAndLeavesTheOld)
{
    Registry registry;
    EXPECT_TRUE(registry.place(1, "early-name", Arrival::Opened));
    EXPECT_TRUE(registry.place(1, "Oberlune", Arrival::Opened));
    EXPECT_EQ(registry.keyOf(1), "Oberlune");
    EXPECT_TRUE(registry.place(2, "early-name", Arrival::Opened)) << "its old key lost its only window";
}

TEST(LaunchRegistry, MostRecentlyActiveFirstThenNeverActiveInTheOrderTold)
{
    Registry registry;
    for (int window : { 10, 20, 30, 40 })
        registry.place(window, window == 40 ? "other" : "com.jorvo.Quillmere", Arrival::Running);
    EXPECT_EQ(registry.mostRecentlyActive(every), (std::vector<int> { 10, 20, 30, 40 }));
    registry.activated(30);
    registry.activated(10);
    registry.activated(99); // not known: changes nothing
    EXPECT_EQ(registry.mostRecentlyActive(every), (std::vector<int> { 10, 30, 20, 40 }));
    registry.activated(30);
    auto quillmere = [](int, const std::string& key) { return key == "com.jorvo.Quillmere"; };
    EXPECT_EQ(registry.mostRecentlyActive(quillmere), (std::vector<int> { 30, 10, 20 }));
}

namespace {
using Follow = FollowUp<std::string, int>;
}

TEST(FollowUp, AWindowOfTheLaunchedApplicationWithinTheSecondBringsTheTargetOnceMore)
{
    Follow followUp;
    followUp.requested(std::string("Oberlune"), 7, 5000);
    EXPECT_EQ(followUp.becameActive(std::string("bystander"), 5100), std::nullopt) << "another application's window";
    EXPECT_EQ(followUp.becameActive(std::nullopt, 5150), std::nullopt);
    EXPECT_EQ(followUp.becameActive(std::string("Oberlune"), 5200), 7);
    EXPECT_EQ(followUp.becameActive(std::string("Oberlune"), 5300), std::nullopt) << "once only";
}

TEST(FollowUp, IsBoundedToItsSecondAndToActivationsMadeForALaunch)
{
    struct Case {
        const char* what;
        std::optional<std::string> launched;
        Follow::Stamp requested;
        Follow::Stamp active;
        bool again;
    };
    const Case cases[] = {
        { "at the limit", "Oberlune", 5000, 6000, true },
        { "just past it", "Oberlune", 5000, 6001, false },
        { "a day later", "Oberlune", 5000, 5000 + 86'400'000u, false },
        { "across the wrap of server time", "Oberlune", 0xffffff00u, 0x100u, true },
        { "long before the request (a stale change)", "Oberlune", 5000, 4000, false },
        { "an activation for no launch", std::nullopt, 5000, 5100, false },
    };
    for (const auto& c : cases) {
        Follow followUp;
        followUp.requested(c.launched, 1, c.requested);
        EXPECT_EQ(followUp.becameActive(std::string("Oberlune"), c.active).has_value(), c.again) << c.what;
    }
}

TEST(FollowUp, AnExpiredRequestIsGoneAndANewOneReplacesTheOld)
{
    Follow followUp;
    followUp.requested(std::string("Oberlune"), 1, 1000);
    EXPECT_TRUE(followUp.awaits(1500));
    EXPECT_FALSE(followUp.awaits(2500));
    EXPECT_EQ(followUp.becameActive(std::string("Oberlune"), 1500), std::nullopt) << "expiry is for good";

    followUp.requested(std::string("Oberlune"), 1, 3000);
    followUp.requested(std::string("Second"), 2, 3100);
    EXPECT_EQ(followUp.becameActive(std::string("Oberlune"), 3200), std::nullopt);
    EXPECT_EQ(followUp.becameActive(std::string("Second"), 3200), 2);
    followUp.requested(std::string("Oberlune"), 1, 4000);
    followUp.cancel();
    EXPECT_FALSE(followUp.awaits(4000));
}

TEST(Offspring, OurProcessAndWhatItStartedAreOursOthersAreNot)
{
    using platform::desktop::descendsFromUs;
    EXPECT_TRUE(descendsFromUs(getpid()));
    EXPECT_FALSE(descendsFromUs(getppid())) << "our parent started us, not we it";
    EXPECT_FALSE(descendsFromUs(1));
    EXPECT_FALSE(descendsFromUs(0));
    EXPECT_FALSE(descendsFromUs(-5));

    // A grandchild, started by a child of ours that then waits for it; its
    // command name has the parentheses and spaces that trip a naive parse.
    // Its pid comes on one pipe, its word that it runs on another: the two
    // writers race, so one pipe would mix them.
    int told[2];
    int ready[2];
    ASSERT_EQ(pipe(told), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            prctl(PR_SET_NAME, "odd) name (x", 0, 0, 0);
            (void)!write(ready[1], "g", 1);
            pause();
            _exit(0);
        }
        (void)!write(told[1], &grandchild, sizeof grandchild);
        waitpid(grandchild, nullptr, 0);
        _exit(0);
    }
    close(told[1]);
    close(ready[1]);
    pid_t grandchild = 0;
    char mark;
    const bool heard = read(told[0], &grandchild, sizeof grandchild) == static_cast<ssize_t>(sizeof grandchild)
        && read(ready[0], &mark, 1) == 1;
    if (heard) {
        EXPECT_TRUE(descendsFromUs(child));
        EXPECT_TRUE(descendsFromUs(grandchild));
        kill(grandchild, SIGKILL);
    } else {
        if (grandchild > 0)
            kill(grandchild, SIGKILL);
        kill(child, SIGKILL);
    }
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(heard) << "the child did not tell of its child";
    EXPECT_FALSE(descendsFromUs(grandchild)) << "an ended process is no longer ours";
    close(told[0]);
    close(ready[0]);
}
