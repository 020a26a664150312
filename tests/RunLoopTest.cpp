// The run loop against real pipes and real signals.

#include "helpers/Watchdog.h"
#include "platform/posix/Descriptor.h"
#include "platform/posix/RunLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <pthread.h>
#include <vector>
#include <unistd.h>

using platform::Descriptor;
using platform::RunLoop;

namespace {

using helpers::Watchdog;

class RunLoopTest : public testing::Test {
    Watchdog _watchdog;
};

struct TestPipe {
    TestPipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("pipe2");
        readEnd = Descriptor(ends[0]);
        writeEnd = Descriptor(ends[1]);
    }
    void put() { EXPECT_EQ(write(writeEnd.get(), "x", 1), 1); }
    bool take()
    {
        char byte;
        return read(readEnd.get(), &byte, 1) == 1;
    }
    Descriptor readEnd;
    Descriptor writeEnd;
};

double cpuSeconds(const rusage& usage)
{
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

TEST_F(RunLoopTest, CallsReadableOnlyForDescriptorsWithSomethingToRead)
{
    RunLoop loop;
    TestPipe full, quiet, hungUp;
    full.put();
    hungUp.writeEnd.reset();
    int fullCalls = 0, quietCalls = 0, hungUpCalls = 0;
    auto fullWatch = loop.watch(full.readEnd.get(), { [&] { fullCalls += full.take(); }, {} });
    auto quietWatch = loop.watch(quiet.readEnd.get(), { [&] { ++quietCalls; }, {} });
    // A hang-up stays readable for good, so this one leaves after a call.
    RunLoop::Watch hungUpWatch;
    auto leaveAfterOneCall = [&] {
        ++hungUpCalls;
        hungUpWatch.reset();
    };
    hungUpWatch = loop.watch(hungUp.readEnd.get(), { leaveAfterOneCall, {} });
    ASSERT_TRUE(fullWatch && quietWatch && hungUpWatch);

    loop.runUntil([&] { return fullCalls == 1 && hungUpCalls == 1; });
    EXPECT_EQ(quietCalls, 0);
}

TEST_F(RunLoopTest, RefusedDescriptorsGiveEmptyWatches)
{
    RunLoop loop;
    // epoll takes no regular files.
    Descriptor file(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    for (int fd : { -1, file.get() })
        EXPECT_FALSE(loop.watch(fd, { [] {}, {} })) << "fd " << fd;
}

TEST_F(RunLoopTest, HandlerMayRemoveItsOwnAndAnotherWatch)
{
    RunLoop loop;
    TestPipe first, second, later;
    first.put();
    second.put();
    std::array<RunLoop::Watch, 2> watches;
    int calls = 0;
    std::size_t seen = 0;
    // The capture is read after the handler has dropped its own watch: the
    // loop must not have freed the handler under it.
    auto handler = [&, tag = std::string(100, 'x')] {
        watches[0].reset();
        watches[1].reset();
        ++calls;
        seen += tag.size();
    };
    watches[0] = loop.watch(first.readEnd.get(), { handler, {} });
    watches[1] = loop.watch(second.readEnd.get(), { handler, {} });

    loop.runUntil([&] { return calls > 0; });
    EXPECT_EQ(calls, 1) << "the other watch was served after its removal";
    EXPECT_EQ(seen, 100u);
    EXPECT_FALSE(watches[0] || watches[1]);

    // Neither byte was read, so a watch left in the set would fire again.
    later.put();
    bool laterServed = false;
    auto laterWatch = loop.watch(later.readEnd.get(), { [&] { laterServed = later.take(); }, {} });
    loop.runUntil([&] { return laterServed; });
    EXPECT_EQ(calls, 1);
}

TEST_F(RunLoopTest, NestedRunServesOtherWatchesAndLeavesNoStaleEvents)
{
    RunLoop loop;
    TestPipe outer, inner;
    outer.put();
    inner.put();
    int innerCalls = 0;
    bool innerEmpty = false;
    bool outerDone = false;
    auto serveOuter = [&] {
        outer.take();
        loop.runUntil([&] { return innerCalls > 0; });
        outerDone = true;
    };
    auto serveInner = [&] {
        ++innerCalls;
        innerEmpty |= !inner.take();
    };
    // Registered first, the outer watch is served first: its nested run
    // serves the inner one, whose event in the outer batch is then stale.
    auto outerWatch = loop.watch(outer.readEnd.get(), { serveOuter, {} });
    auto innerWatch = loop.watch(inner.readEnd.get(), { serveInner, {} });

    loop.runUntil([&] { return outerDone; });
    EXPECT_EQ(innerCalls, 1);
    EXPECT_FALSE(innerEmpty) << "a handler was called for an event already served";
}

TEST_F(RunLoopTest, EveryBeforeSleepRunsBeforeEverySleep)
{
    RunLoop loop;
    TestPipe busy, quiet;
    std::string log;
    int served = 0;
    auto readBusy = [&] {
        if (busy.take()) {
            log += 'R';
            ++served;
        }
    };
    // Each sleep is woken by the byte written just before it, so the log
    // shows the order of the handlers across three sleeps.
    auto fillBusy = [&] {
        log += 'B';
        busy.put();
    };
    auto busyWatch = loop.watch(busy.readEnd.get(), { readBusy, fillBusy });
    auto quietWatch = loop.watch(quiet.readEnd.get(), { {}, [&] { log += 'b'; } });

    loop.runUntil([&] { return served == 3; });
    EXPECT_EQ(log, "BbRBbRBbR");
}

TEST_F(RunLoopTest, DoneIsCheckedBeforeEverySleep)
{
    RunLoop loop;
    TestPipe full;
    full.put();
    int calls = 0;
    auto watch = loop.watch(full.readEnd.get(), { [&] { ++calls; }, [&] { ++calls; } });
    loop.runUntil([] { return true; });
    EXPECT_EQ(calls, 0) << "nothing runs when there is nothing to wait for";

    // Nothing is readable here: if the loop slept after the beforeSleep
    // that ended the run, it would never wake.
    TestPipe quiet;
    bool finished = false;
    auto quietWatch = loop.watch(quiet.readEnd.get(), { {}, [&] { finished = true; } });
    watch.reset();
    loop.runUntil([&] { return finished; });
    EXPECT_TRUE(finished);
}

TEST_F(RunLoopTest, SignalDuringTheSleepOnlyInterruptsIt)
{
    struct sigaction ignoring {};
    ignoring.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &ignoring, &previous), 0);

    RunLoop loop;
    TestPipe late;
    const pid_t parent = getpid();
    const pid_t signaller = fork();
    ASSERT_GE(signaller, 0);
    if (signaller == 0) {
        usleep(200'000);
        kill(parent, SIGUSR1);
        usleep(200'000);
        (void)!write(late.writeEnd.get(), "x", 1);
        _exit(0);
    }
    bool served = false;
    auto watch = loop.watch(late.readEnd.get(), { [&] { served = late.take(); }, {} });
    loop.runUntil([&] { return served; });
    EXPECT_TRUE(served);

    waitpid(signaller, nullptr, 0);
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(RunLoopTest, IdleLoopSleepsWithoutUsingTheProcessor)
{
    const pid_t idle = fork();
    ASSERT_GE(idle, 0);
    if (idle == 0) {
        RunLoop loop;
        loop.runUntil([] { return false; });
        _exit(0);
    }
    sleep(1);
    EXPECT_EQ(waitpid(idle, nullptr, WNOHANG), 0) << "the idle loop returned";
    kill(idle, SIGTERM);
    int status = 0;
    rusage usage {};
    ASSERT_EQ(wait4(idle, &status, 0, &usage), idle);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // A loop that polls would have used about the whole second.
    EXPECT_LT(cpuSeconds(usage), 0.25);
}

// A handler waits, nested, for what never comes; meanwhile what the outer
// run waits for happens. The nested wait can only hold its owner up now.
TEST_F(RunLoopTest, NestedRunGivesUpOnceARunItIsNestedInIsDone)
{
    RunLoop loop;
    TestPipe trigger, ending;
    trigger.put();
    ending.put();
    bool ended = false;
    std::optional<bool> nestedDone;
    auto nest = [&] {
        trigger.take();
        nestedDone = loop.runUntil([] { return false; });
        // Set after the nested run: the outer run must not have ended
        // before the nested one returned.
        EXPECT_TRUE(ended);
    };
    auto triggerWatch = loop.watch(trigger.readEnd.get(), { nest, {} });
    auto endingWatch = loop.watch(ending.readEnd.get(), { [&] { ended = ending.take(); }, {} });

    EXPECT_TRUE(loop.runUntil([&] { return ended; }));
    ASSERT_TRUE(nestedDone);
    EXPECT_FALSE(*nestedDone);
    EXPECT_FALSE(loop.finishing()) << "no run is in progress any more";
}

TEST_F(RunLoopTest, RunWithADeadlineSleepsNoLongerThanThat)
{
    RunLoop loop;
    TestPipe quiet, late;
    auto quietWatch = loop.watch(quiet.readEnd.get(), { [] {}, {} });
    const auto start = RunLoop::Clock::now();
    EXPECT_FALSE(loop.runUntil([] { return false; }, start + std::chrono::milliseconds(200)));
    EXPECT_GE(RunLoop::Clock::now() - start, std::chrono::milliseconds(200));

    // What comes before the deadline ends the run as ever.
    bool served = false;
    auto lateWatch = loop.watch(late.readEnd.get(), { [&] { served = late.take(); }, {} });
    late.put();
    EXPECT_TRUE(loop.runUntil([&] { return served; }, RunLoop::Clock::now() + std::chrono::seconds(30)));
}

TEST_F(RunLoopTest, WritableRunsOnlyWhileWantedAndBeforeReadable)
{
    RunLoop loop;
    TestPipe pipe;
    std::vector<std::string> calls;
    // The write end of an empty pipe always takes writes: without the
    // interest cleared the loop would spin.
    RunLoop::Watch watch = loop.watch(pipe.writeEnd.get(), { {}, {}, [&] {
        calls.push_back("writable");
        watch.wantWritable(false);
    } });
    ASSERT_TRUE(watch);
    TestPipe tick;
    int ticks = 0;
    auto ticking = loop.watch(tick.readEnd.get(), { [&] { ticks += tick.take(); }, {} });

    tick.put();
    loop.runUntil([&] { return ticks == 1; });
    EXPECT_TRUE(calls.empty()) << "no interest asked for, no call";

    watch.wantWritable(true);
    tick.put();
    loop.runUntil([&] { return ticks == 2; });
    tick.put();
    loop.runUntil([&] { return ticks == 3; });
    EXPECT_EQ(calls, std::vector<std::string> { "writable" });
}

TEST_F(RunLoopTest, WritableWakesTheLoopWhenAFullPipeDrains)
{
    RunLoop loop;
    TestPipe pipe;
    // Fill the pipe until it refuses more.
    std::string block(4096, 'x');
    while (write(pipe.writeEnd.get(), block.data(), block.size()) > 0) {
    }
    bool wrote = false;
    RunLoop::Watch watch = loop.watch(pipe.writeEnd.get(), { {}, {}, [&] {
        wrote = write(pipe.writeEnd.get(), "y", 1) == 1;
        watch.wantWritable(false);
    } });
    watch.wantWritable(true);
    // Reading from another process makes room while the loop sleeps.
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        usleep(50 * 1000);
        char sink[65536];
        (void)!read(pipe.readEnd.get(), sink, sizeof sink);
        _exit(0);
    }
    loop.runUntil([&] { return wrote; });
    waitpid(reader, nullptr, 0);
    EXPECT_TRUE(wrote);
}

TEST_F(RunLoopTest, DeferredCallsRunInOrderAfterTheHandlerAndBeforeTheSleep)
{
    RunLoop loop;
    TestPipe pipe;
    std::vector<int> order;
    auto watch = loop.watch(pipe.readEnd.get(), { [&] {
        pipe.take();
        loop.defer([&] { order.push_back(2); });
        loop.defer([&] {
            order.push_back(3);
            loop.defer([&] { order.push_back(4); });
        });
        order.push_back(1);
    }, {} });
    pipe.put();
    // Nothing else ever wakes this loop: a deferred call left for after a
    // sleep would hang here until the watchdog fires.
    loop.runUntil([&] { return order.size() == 4; });
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3, 4 }));
}

TEST_F(RunLoopTest, AFloodOfDeferredCallsUsesNoStackForTheirNumber)
{
    RunLoop loop;
    constexpr int total = 200000;
    int ran = 0;
    std::function<void()> next = [&] {
        if (++ran < total)
            loop.defer(next);
    };
    loop.defer(next);
    // Run on a small stack of its own: calls nested in one another would
    // overflow it long before the count is reached.
    struct Run {
        RunLoop& loop;
        int& ran;
    } run { loop, ran };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t small;
    ASSERT_EQ(pthread_create(&small, &attributes, [](void* data) -> void* {
        auto& run = *static_cast<Run*>(data);
        run.loop.runUntil([&] { return run.ran == total; });
        return nullptr;
    }, &run), 0);
    pthread_join(small, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(ran, total);
}
