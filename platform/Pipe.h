#pragma once

#include "platform/posix/Descriptor.h"
#include "platform/Object.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

using Data = std::vector<std::byte>;

// One end of a pipe, owned by its Pipe.
class FileHandle {
public:
    int fileDescriptor() const { return _fd.get(); }

    // What can be read at once, without waiting: possibly empty, also at
    // end of file or while a writer keeps the pipe open and silent. No value
    // when the read fails.
    std::optional<Data> availableData();

    explicit FileHandle(Descriptor fd)
        : _fd(std::move(fd))
    {
    }

private:
    friend class Pipe;
    Descriptor _fd;
};

// A fresh pipe. Both ends are close-on-exec; a child gets the write end
// only as a standard stream it is given (Task::setStandardOutput).
class Pipe : public Object {
public:
    // A pipe whose ends are invalid when the system refused one; a task
    // given such a pipe cannot be started.
    static std::unique_ptr<Pipe> pipe();

    FileHandle& fileHandleForReading() { return _reading; }
    FileHandle& fileHandleForWriting() { return _writing; }

    // The parent's copy of the write end, given up once a child has it so
    // that the reader sees end of file when the child is done.
    void closeWritingEnd() { _writing._fd.reset(); }

private:
    Pipe(Descriptor reading, Descriptor writing)
        : _reading(std::move(reading))
        , _writing(std::move(writing))
    {
    }
    FileHandle _reading;
    FileHandle _writing;
};

} // namespace platform
