#pragma once

#include "platform/posix/Descriptor.h"
#include "platform/posix/RunLoop.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::x11 {

// Greets a display and learns from the run loop, without ever waiting on
// it, whether the server lets us in. xcb's own greeting waits for the
// answer without a bound; this one tells first whether there is an answer.
class SetupProbe {
public:
    enum class Answer { Pending, Accepted, Refused };

    // Sends the greeting on `socket` with `cookie` as credentials, and
    // calls `answered` from the run loop once the server has answered,
    // or gone: the probe may be destroyed from inside that call.
    SetupProbe(Descriptor socket, const std::optional<std::string>& cookie, std::function<void(Answer)> answered);
    SetupProbe(const SetupProbe&) = delete;
    SetupProbe& operator=(const SetupProbe&) = delete;

    Answer answer() const { return _answer; }

private:
    void read();

    Descriptor _socket;
    std::function<void(Answer)> _answered;
    RunLoop::Watch _watch;
    Answer _answer = Answer::Pending;
};

} // namespace platform::x11
