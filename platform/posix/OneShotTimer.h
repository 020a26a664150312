#pragma once

#include "platform/posix/Descriptor.h"
#include "platform/posix/RunLoop.h"

#include <chrono>
#include <functional>

namespace platform {

// A call made once from the run loop after a while, through a timerfd: the
// loop itself has no timers. Destroying it (or its call running) ends it.
class OneShotTimer {
public:
    OneShotTimer() = default;
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Replaces any call not yet made. False when the system refuses a
    // timer; `call` then never runs.
    bool start(std::chrono::milliseconds after, std::function<void()> call);
    void cancel();

private:
    void fire();

    Descriptor _timer;
    RunLoop::Watch _watch;
    std::function<void()> _call;
};

} // namespace platform
