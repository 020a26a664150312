#include "platform/posix/RunLoop.h"

#include "platform/AutoreleasePool.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <limits>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <utility>

namespace platform {

RunLoop& RunLoop::main()
{
    return sharedInstance<RunLoop>();
}

// When the set cannot be made the loop stays usable: watches are refused
// and a run sleeps until a signal, as an idle loop would.
RunLoop::RunLoop()
    : _epoll(epoll_create1(EPOLL_CLOEXEC))
{
}

RunLoop::~RunLoop()
{
    // A watch that outlived its loop would unwatch through a dangling
    // pointer when it goes.
    assert(_entries.empty() && "every watch leaves the loop before the loop goes");
}

RunLoop::Watch::Watch(Watch&& other) noexcept
    : _loop(std::exchange(other._loop, nullptr))
    , _id(std::exchange(other._id, 0))
{
}

RunLoop::Watch& RunLoop::Watch::operator=(Watch&& other) noexcept
{
    if (this != &other) {
        reset();
        _loop = std::exchange(other._loop, nullptr);
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

RunLoop::Watch::~Watch()
{
    reset();
}

void RunLoop::Watch::reset()
{
    if (auto* loop = std::exchange(_loop, nullptr))
        loop->unwatch(_id);
    _id = 0;
}

void RunLoop::Watch::wantWritable(bool wanted)
{
    if (_loop)
        _loop->setWritableInterest(_id, wanted);
}

RunLoop::Watch RunLoop::watch(int fd, Handlers handlers)
{
    // Events carry an id rather than the descriptor, so an event read before
    // a handler closed one descriptor and opened another under the same
    // number cannot reach the newcomer's handlers.
    const auto id = _nextId++;
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (epoll_ctl(_epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0)
        return Watch();
    _entries.emplace(id, Entry { fd, std::move(handlers) });
    return Watch(this, id);
}

void RunLoop::setWritableInterest(std::uint64_t id, bool wanted)
{
    auto entry = _entries.find(id);
    if (entry == _entries.end() || entry->second.writable == wanted)
        return;
    epoll_event event {};
    event.events = EPOLLIN | (wanted ? EPOLLOUT : 0u);
    event.data.u64 = id;
    // Fails only for a descriptor already closed, which has left the set.
    if (epoll_ctl(_epoll.get(), EPOLL_CTL_MOD, entry->second.fd, &event) == 0)
        entry->second.writable = wanted;
}

void RunLoop::defer(std::function<void()> call)
{
    if (call)
        _deferred.push_back(std::move(call));
}

void RunLoop::runDeferred()
{
    // One at a time off the front, so that a call may defer more, destroy
    // watches or end the run without invalidating anything held here.
    while (!_deferred.empty()) {
        auto call = std::move(_deferred.front());
        _deferred.pop_front();
        call();
    }
}

void RunLoop::unwatch(std::uint64_t id)
{
    auto entry = _entries.find(id);
    if (entry == _entries.end())
        return;
    // Can only fail when the descriptor is already closed, which takes it
    // out of the set by itself.
    epoll_ctl(_epoll.get(), EPOLL_CTL_DEL, entry->second.fd, nullptr);
    _entries.erase(entry);
}

namespace {
// Rounded up, so that a run never wakes just before its deadline to find
// it has not quite passed.
int millisecondsUntil(RunLoop::Clock::time_point deadline)
{
    auto left = deadline - RunLoop::Clock::now();
    if (left <= RunLoop::Clock::duration::zero())
        return 0;
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return milliseconds > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(milliseconds);
}
} // namespace

bool RunLoop::runUntil(const std::function<bool()>& done, std::optional<Clock::time_point> deadline)
{
    _runs.push_back(&done);
    struct Leave {
        std::vector<const std::function<bool()>*>& runs;
        ~Leave() { runs.pop_back(); }
    } leave { _runs };

    for (;;) {
        runDeferred();
        if (done())
            return true;
        if (enclosingRunDone() || (deadline && Clock::now() >= *deadline))
            return false;
        runBeforeSleep();
        // Flushing a client's buffers may have finished what we wait for.
        if (done())
            return true;
        if (enclosingRunDone())
            return false;
        // What a client's flush deferred is run before any sleep.
        dispatchOnce(hasDeferred() ? 0 : deadline ? millisecondsUntil(*deadline) : -1);
    }
}

RunLoop::DirectWait RunLoop::waitForReadable(int fd, Clock::time_point deadline)
{
    std::vector<pollfd> descriptors { { fd, POLLIN, 0 } };
    for (const auto& [id, entry] : _entries)
        if (entry.handlers.interruptsDirectWaits)
            descriptors.push_back({ entry.fd, POLLIN, 0 });
    for (;;) {
        const int ready = poll(descriptors.data(), descriptors.size(), millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return DirectWait::TimedOut;
        if (descriptors[0].revents != 0)
            return DirectWait::Readable;
        if (std::any_of(descriptors.begin() + 1, descriptors.end(), [](const pollfd& d) { return d.revents != 0; }))
            return DirectWait::Interrupted;
        if (Clock::now() >= deadline)
            return DirectWait::TimedOut;
    }
}

bool RunLoop::finishing() const
{
    return std::any_of(_runs.begin(), _runs.end(), [](const std::function<bool()>* done) { return (*done)(); });
}

bool RunLoop::enclosingRunDone() const
{
    return _runs.size() > 1
        && std::any_of(_runs.begin(), _runs.end() - 1, [](const std::function<bool()>* done) { return (*done)(); });
}

void RunLoop::runBeforeSleep()
{
    // Handlers may add or remove watches, so the walk resumes from the
    // next id each time instead of holding an iterator across a call.
    for (auto entry = _entries.begin(); entry != _entries.end();) {
        const auto id = entry->first;
        // A copy, because the handler may destroy its own watch.
        auto beforeSleep = entry->second.handlers.beforeSleep;
        if (beforeSleep)
            beforeSleep();
        entry = _entries.upper_bound(id);
    }
}

void RunLoop::dispatchOnce(int timeoutMilliseconds)
{
    std::array<epoll_event, 32> events;
    const int count = epoll_wait(_epoll.get(), events.data(), static_cast<int>(events.size()), timeoutMilliseconds);
    if (count < 0) {
        // Without a working set nothing but a signal can end the wait;
        // sleeping until one beats spinning on the error. A run with a
        // deadline sleeps no longer than that.
        if (errno != EINTR) {
            if (timeoutMilliseconds < 0)
                pause();
            else
                usleep(static_cast<useconds_t>(timeoutMilliseconds) * 1000);
        }
        return;
    }
    const auto wait = ++_waits;
    for (int i = 0; i < count; ++i) {
        const auto id = events[i].data.u64;
        const auto ready = events[i].events;
        auto entry = _entries.find(id);
        if (entry == _entries.end())
            continue; // removed by a handler earlier in this batch
        // Writes first: a client that has sent what it held may then read
        // the answer in the same round.
        if ((ready & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && entry->second.writable && entry->second.handlers.writable) {
            auto writable = entry->second.handlers.writable;
            writable();
            if (_waits != wait)
                return;
            entry = _entries.find(id);
            if (entry == _entries.end())
                continue;
        }
        if (ready & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
            auto readable = entry->second.handlers.readable;
            if (readable)
                readable();
        }
        // A nested run has read newer events; the rest of this batch may
        // be stale, and what still holds will be reported again.
        if (_waits != wait)
            return;
    }
}

} // namespace platform
