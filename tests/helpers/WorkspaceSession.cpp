#include "helpers/WorkspaceSession.h"

#include "platform/posix/RunLoop.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <sys/timerfd.h>
#include <unistd.h>

namespace helpers {

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // The loop has no timers of its own: the watchdog is a descriptor.
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0)
        throw std::runtime_error("timerfd_create failed");
    itimerspec expiry {};
    expiry.it_value.tv_sec = limit.count() / 1000;
    expiry.it_value.tv_nsec = (limit.count() % 1000) * 1000000;
    if (limit.count() == 0)
        expiry.it_value.tv_nsec = 1;
    timerfd_settime(timer, 0, &expiry, nullptr);
    bool expired = false;
    {
        auto watch = platform::RunLoop::main().watch(timer,
            {
                .readable = [&] {
                    std::uint64_t count;
                    [[maybe_unused]] auto ignored = ::read(timer, &count, sizeof count);
                    expired = true;
                },
                .beforeSleep = {},
            });
        platform::RunLoop::main().runUntil([&] { return expired || done(); });
    }
    ::close(timer);
    return done();
}

WorkspaceSession::WorkspaceSession(const std::string& display)
{
    if (const char* previous = std::getenv("DISPLAY"))
        _previousDisplay = previous;
    if (display.empty())
        ::unsetenv("DISPLAY");
    else
        ::setenv("DISPLAY", display.c_str(), 1);
    _pool.emplace();
    _workspace = &platform::Workspace::sharedWorkspace();
    _center = &_workspace->notificationCenter();
    _center->addObserver(this, &WorkspaceSession::note, platform::WorkspaceDidLaunchApplicationNotification, nullptr);
    // The connection is made in the loop: what the tests look at is the
    // desktop as the launcher sees it once it is there.
    runMainLoopUntil([this] { return !_workspace->desktop().connecting(); });
}

WorkspaceSession::~WorkspaceSession()
{
    _center->removeObserver(this, platform::WorkspaceDidLaunchApplicationNotification, nullptr);
    // Releases the workspace, its connection and the run loop.
    _pool.reset();
    if (_previousDisplay)
        ::setenv("DISPLAY", _previousDisplay->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

void WorkspaceSession::note(const platform::Notification& notification)
{
    _notices.push_back({ notification.userInfo().objectForKey(platform::ApplicationNameKey), notification.object() });
}

bool WorkspaceSession::waitForNotices(std::size_t count, std::chrono::milliseconds limit)
{
    return runMainLoopUntil([&] { return _notices.size() >= count; }, limit);
}

bool WorkspaceSession::waitForNoticeNamed(const std::string& name, std::chrono::milliseconds limit)
{
    return runMainLoopUntil(
        [&] {
            for (const auto& notice : _notices)
                if (notice.name == name)
                    return true;
            return false;
        },
        limit);
}

} // namespace helpers
