#pragma once

#include "platform/posix/Descriptor.h"

#include <cstdint>
#include <functional>
#include <map>

namespace platform {

// The main thread's event loop: one epoll set, no timers. A loop with
// nothing to do sleeps in the kernel until a watched descriptor is ready or
// a signal ends the process; it never wakes on its own.
class RunLoop {
public:
    static RunLoop& main();

    struct Handlers {
        // Runs after the wait returns, when the descriptor is readable, hung
        // up or in error.
        std::function<void()> readable;
        // Runs before every sleep, for clients that keep events or requests
        // in buffers of their own (an X connection, say).
        std::function<void()> beforeSleep;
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

    // Dispatches until `done` is true, checked before every sleep. Calls
    // nest: a handler may itself run the loop until something it needs.
    void runUntil(const std::function<bool()>& done);

    RunLoop();
    // Every watch must be gone by then.
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    void unwatch(std::uint64_t id);
    void runBeforeSleep();
    void dispatchOnce();

    struct Entry {
        int fd;
        Handlers handlers;
    };
    Descriptor _epoll;
    std::uint64_t _nextId = 1;
    std::map<std::uint64_t, Entry> _entries;
    // Counts the loop's waits, so a dispatch can tell that a nested run
    // has waited since its own batch of events was read.
    std::uint64_t _waits = 0;
};

} // namespace platform
