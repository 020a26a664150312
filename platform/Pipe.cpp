#include "platform/Pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace platform {

namespace {
// Room for a chatty child to run on between two drains.
constexpr int pipeCapacity = 1 << 20;
// What one availableData() takes at most.
constexpr std::size_t readLimit = 64 * 1024;
} // namespace

std::unique_ptr<Pipe> Pipe::pipe()
{
    auto invalid = [] { return std::unique_ptr<Pipe>(new Pipe(Descriptor(), Descriptor())); };

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return invalid();
    Descriptor reading(ends[0]);
    Descriptor writing(ends[1]);

    // The default capacity will do when the system refuses a larger one.
    (void)fcntl(writing.get(), F_SETPIPE_SZ, pipeCapacity);

    // Only our end: the child's standard output must stay blocking.
    const int flags = fcntl(reading.get(), F_GETFL);
    if (flags < 0 || fcntl(reading.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return invalid();

    return std::unique_ptr<Pipe>(new Pipe(std::move(reading), std::move(writing)));
}

std::optional<Data> FileHandle::availableData()
{
    // Not cleared first: zeroing the whole buffer would touch its sixteen
    // pages for a pipe that most often holds nothing.
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(readLimit);
    for (;;) {
        const ssize_t count = read(_fd.get(), buffer.get(), readLimit);
        if (count >= 0)
            return Data(buffer.get(), buffer.get() + count);
        if (errno == EINTR)
            continue;
        // A writer that keeps the pipe open without writing, such as a
        // grandchild gone to the background, must not hold us up.
        if (errno == EAGAIN)
            return Data();
        return std::nullopt;
    }
}

} // namespace platform
