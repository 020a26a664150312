#pragma once

#include "platform/posix/Descriptor.h"
#include "platform/posix/RunLoop.h"

#include <cstddef>
#include <vector>

namespace platform {

// Keeps the read end of a pipe empty from the run loop, throwing away what
// arrives, so that a writer never blocks on a full pipe. It stops once
// every writer has gone.
class PipeDrain {
public:
    // The descriptor, non-blocking, stays owned by the caller and must
    // outlive the drain.
    PipeDrain(RunLoop& loop, int readEnd);
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;

    // False when the loop refused the descriptor, after end of file, and
    // after a read error.
    bool isDraining() const { return static_cast<bool>(_watch); }

private:
    void drain();
    long discardOnce();

    int _readEnd;
    // Where splice() sends the bytes; when it cannot, they are read into
    // the buffer instead.
    Descriptor _discard;
    std::vector<std::byte> _buffer;
    RunLoop::Watch _watch;
};

} // namespace platform
