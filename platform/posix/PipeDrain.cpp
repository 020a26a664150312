#include "platform/posix/PipeDrain.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {
// One call moves at most a full pipe.
constexpr std::size_t spliceLimit = std::size_t { 1 } << 20;
constexpr std::size_t readLimit = 64 * 1024;
// One wake takes at most this much, so other watches get their turn while
// a child writes without pause.
constexpr std::size_t wakeLimit = std::size_t { 16 } << 20;
} // namespace

PipeDrain::PipeDrain(RunLoop& loop, int readEnd)
    : _readEnd(readEnd)
    // No /dev/null just means reading into the buffer.
    , _discard(open("/dev/null", O_WRONLY | O_CLOEXEC))
    , _watch(loop.watch(readEnd, { [this] { drain(); }, {} }))
{
}

void PipeDrain::drain()
{
    // On until the pipe is empty: a child writing small chunks refills it
    // while one is moved, and going back to the loop for each would cost a
    // wait, and the child a wake-up, per chunk.
    std::size_t taken = 0;
    for (;;) {
        const long moved = discardOnce();
        if (moved > 0) {
            taken += static_cast<std::size_t>(moved);
            if (taken >= wakeLimit)
                return;
            continue;
        }
        if (moved < 0 && errno == EAGAIN)
            return;
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0 && errno == EINVAL && _discard) {
            // This pair of files cannot splice.
            _discard.reset();
            continue;
        }
        // End of file: without this the loop would wake for the hang-up
        // forever. A read error would likewise repeat on every wake.
        _watch.reset();
        return;
    }
}

long PipeDrain::discardOnce()
{
    if (_discard)
        return splice(_readEnd, nullptr, _discard.get(), nullptr, spliceLimit, SPLICE_F_NONBLOCK);
    if (_buffer.empty())
        _buffer.resize(readLimit);
    return read(_readEnd, _buffer.data(), _buffer.size());
}

} // namespace platform
