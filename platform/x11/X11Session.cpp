#include "platform/x11/X11Session.h"

#include "platform/posix/RunLoop.h"

namespace platform::x11 {

X11Session::X11Session(std::unique_ptr<XConnection> connection, Announce announce)
    : connection(std::move(connection))
    , watcher(*this->connection, [this](std::vector<DesktopWatcher::Launch> launches) { deliver(std::move(launches)); })
    , followUp(*this->connection, watcher)
    , _announce(std::move(announce))
{
}

void X11Session::deliver(std::vector<DesktopWatcher::Launch> launches)
{
    // Whoever hears of a launch may look at the desktop and act on it: not
    // from inside the watcher, whose review is still under way.
    const auto round = ++_rounds;
    auto session = weak_from_this();
    for (auto& launch : launches)
        RunLoop::main().defer([session, round, launch = std::move(launch)] {
            if (auto alive = session.lock())
                alive->announceNow(round, launch);
        });
}

void X11Session::announceNow(std::uint64_t round, const DesktopWatcher::Launch& launch)
{
    _round = round;
    _announcing = launch.application;
    _announce(launch.name);
    _announcing.reset();
    _round = 0;
}

} // namespace platform::x11
