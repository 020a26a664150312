#include "platform/posix/OneShotTimer.h"

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace platform {

bool OneShotTimer::start(std::chrono::milliseconds after, std::function<void()> call)
{
    cancel();
    _timer = Descriptor(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!_timer)
        return false;
    const auto nanoseconds = std::chrono::nanoseconds(after).count();
    itimerspec when {};
    // Zero would disarm it.
    when.it_value.tv_sec = nanoseconds / 1'000'000'000;
    when.it_value.tv_nsec = nanoseconds > 0 ? nanoseconds % 1'000'000'000 : 1;
    if (timerfd_settime(_timer.get(), 0, &when, nullptr) != 0) {
        _timer.reset();
        return false;
    }
    _watch = RunLoop::main().watch(_timer.get(), { .readable = [this] { fire(); } });
    if (!_watch) {
        _timer.reset();
        return false;
    }
    _call = std::move(call);
    return true;
}

void OneShotTimer::cancel()
{
    _watch.reset();
    _timer.reset();
    _call = nullptr;
}

void OneShotTimer::fire()
{
    std::uint64_t expirations;
    if (read(_timer.get(), &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
        return;
    auto call = std::exchange(_call, nullptr);
    // The call may destroy this timer.
    cancel();
    if (call)
        call();
}

} // namespace platform
