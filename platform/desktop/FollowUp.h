#pragma once

#include <cstdint>
#include <optional>

namespace platform::desktop {

// A launch that brought another application forward may yet lose it the
// front: some desktops list a new window before they map it, and give it
// the focus as they map it, because it carries no time of a user's action.
// So when, soon after an activation made for a launch, a window of the
// application just launched becomes the active one, the activation is made
// once more; once only, and never for a change the user made later.
//
// Time is the backend's own, in milliseconds (an X server's timestamps, a
// monotonic clock); it may wrap around, as X server time does after 49
// days: only differences count.
template <class Key, class Target>
class FollowUp {
public:
    using Stamp = std::uint32_t;
    // The desktops that take the front back do so within tens of
    // milliseconds of the launch; a change later than this is the user's.
    static constexpr Stamp limitMilliseconds = 1000;

    // `target` was brought forward at `requested`, for the launch of
    // `launched`; an activation for no launch leaves nothing to follow.
    void requested(std::optional<Key> launched, Target target, Stamp requested)
    {
        if (!launched) {
            _pending.reset();
            return;
        }
        _pending = Pending { std::move(*launched), std::move(target) };
        _requested = requested;
    }

    // A window of `application` (none: of no application we know) became
    // the active one at `at`. The target to bring forward again, once.
    std::optional<Target> becameActive(const std::optional<Key>& application, Stamp at)
    {
        if (!_pending)
            return std::nullopt;
        if (expired(at)) {
            _pending.reset();
            return std::nullopt;
        }
        if (!application || *application != _pending->launched)
            return std::nullopt;
        auto again = std::move(_pending->target);
        _pending.reset();
        return again;
    }

    // Whether a change of the active window at `at` could still lead to a
    // second activation: what a backend asks before it looks further.
    bool awaits(Stamp at)
    {
        if (_pending && expired(at))
            _pending.reset();
        return _pending.has_value();
    }

    void cancel() { _pending.reset(); }

private:
    bool expired(Stamp at) const { return static_cast<Stamp>(at - _requested) > limitMilliseconds; }

    struct Pending {
        Key launched;
        Target target;
    };
    std::optional<Pending> _pending;
    // When the pending activation was requested.
    Stamp _requested = 0;
};

} // namespace platform::desktop
