#pragma once

#include "platform/posix/Descriptor.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace platform {

// The main thread's event loop: one epoll set, no timers. A loop with
// nothing to do sleeps in the kernel until a watched descriptor is ready or
// a signal ends the process; it never wakes on its own. Only a run given a
// deadline sleeps with a timeout, and only while that run lasts.
class RunLoop {
public:
    static RunLoop& main();

    struct Handlers {
        // Runs after the wait returns, when the descriptor is readable, hung
        // up or in error.
        std::function<void()> readable = {};
        // Runs before every sleep, for clients that keep events or requests
        // in buffers of their own (an X connection, say).
        std::function<void()> beforeSleep = {};
        // Runs after the wait returns, when the descriptor takes writes
        // again, for as long as the watch asks for it (wantWritable).
        std::function<void()> writable = {};
        // Whether the descriptor becoming ready cuts a direct wait short
        // (waitForReadable): for news that may end the run, such as a
        // child's end, which no client's wait may hold up.
        bool interruptsDirectWaits = false;
    };

    // A registration; the descriptor leaves the loop when it is destroyed.
    // Handlers may destroy their own watch, or any other, while they run.
    class Watch {
    public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch();
        explicit operator bool() const { return _loop != nullptr; }
        void reset();
        // Whether the loop is to wake when the descriptor takes writes: set
        // while a client has bytes it could not send, cleared once it has
        // none, since a writable socket would otherwise wake it for good.
        void wantWritable(bool wanted);

    private:
        friend class RunLoop;
        Watch(RunLoop* loop, std::uint64_t id)
            : _loop(loop)
            , _id(id)
        {
        }
        RunLoop* _loop = nullptr;
        std::uint64_t _id = 0;
    };

    // The descriptor stays owned by the caller and must outlive the watch.
    // An empty watch when the system refuses the descriptor.
    [[nodiscard]] Watch watch(int fd, Handlers handlers);

    // Runs `call` from the top of the loop, before it next sleeps, after
    // the handler now running (and every call deferred before it) has
    // returned. The way out of a library's dispatch, which must not be
    // re-entered, and of a handler whose caller still holds state the call
    // could change. Calls deferred by a deferred call run in the same
    // round, one after the other: the stack never grows with their number.
    void defer(std::function<void()> call);

    // Whether deferred calls wait to run.
    bool hasDeferred() const { return !_deferred.empty(); }

    using Clock = std::chrono::steady_clock;

    // Waits until `fd` alone is readable, without dispatching anything: for
    // a client that must have a reply before its handler can go on (an X
    // connection). Gives up at `deadline`, or as soon as a watch that
    // interrupts direct waits is ready, whose handler then runs once the
    // waiting handler has returned.
    enum class DirectWait { Readable, TimedOut, Interrupted };
    DirectWait waitForReadable(int fd, Clock::time_point deadline);

    // Dispatches until `done` is true, checked before every sleep; returns
    // whether it is. Calls nest: a handler may itself run the loop until
    // something it needs. A nested run also gives up, returning false, as
    // soon as a run it is nested in is done (what it waits for can only
    // hold its owner up now), and once `deadline` has passed. So a handler
    // that ends a run should do so after the work it still has to do.
    // `done` is asked by others too (nested runs, finishing()), any number
    // of times: it must only look, or keep what it took.
    bool runUntil(const std::function<bool()>& done, std::optional<Clock::time_point> deadline = std::nullopt);

    // How often the loop has come back from its sleep so far: what a
    // process that watches its own wake-ups counts.
    std::uint64_t wakeUps() const { return _waits; }

    // Whether a run in progress is done, so that the handlers now running
    // should start no more work and return into it.
    bool finishing() const;

    RunLoop();
    // Every watch must be gone by then.
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    void unwatch(std::uint64_t id);
    void setWritableInterest(std::uint64_t id, bool wanted);
    bool enclosingRunDone() const;
    void runDeferred();
    void runBeforeSleep();
    void dispatchOnce(int timeoutMilliseconds);

    struct Entry {
        int fd;
        Handlers handlers;
        bool writable = false;
    };
    Descriptor _epoll;
    std::uint64_t _nextId = 1;
    std::map<std::uint64_t, Entry> _entries;
    // Counts the loop's waits, so a dispatch can tell that a nested run
    // has waited since its own batch of events was read.
    std::uint64_t _waits = 0;
    // The conditions of the runs in progress, outermost first.
    std::vector<const std::function<bool()>*> _runs;
    std::deque<std::function<void()>> _deferred;
};

} // namespace platform
