#include "platform/posix/LookFailure.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

enum class Meaning { Absent, CouldNotLook };

struct ErrorMeaning {
    int error;
    Meaning meaning;
};

// An error not listed here could not look either: only an error that
// plainly says "nothing there" may be read as nothing there.
constexpr ErrorMeaning meanings[] = {
    // No such item, a link to nothing, or an item that went away between
    // being listed and being opened.
    { ENOENT, Meaning::Absent },
    // A component that is not a folder, or an item that is no longer one.
    { ENOTDIR, Meaning::Absent },
    // A link that loops, or one met where links are not followed: no
    // folder is there to enter.
    { ELOOP, Meaning::Absent },
    // A socket, or a device without its driver, in a file's place: there
    // are no contents to read.
    { ENXIO, Meaning::Absent },
    { ENODEV, Meaning::Absent },

    // Permission bits, an ACL or a security module said no; what is behind
    // them is unknown.
    { EACCES, Meaning::CouldNotLook },
    { EPERM, Meaning::CouldNotLook },
    // This process, or the whole system, has no descriptor to spare.
    { EMFILE, Meaning::CouldNotLook },
    { ENFILE, Meaning::CouldNotLook },
    // The medium lies deeper than a path may reach.
    { ENAMETOOLONG, Meaning::CouldNotLook },
    { ENOMEM, Meaning::CouldNotLook },
    // A failing or vanished medium.
    { EIO, Meaning::CouldNotLook },
};

} // namespace

bool isAbsence(int error)
{
    for (const auto& entry : meanings) {
        if (entry.error == error)
            return entry.meaning == Meaning::Absent;
    }
    return false;
}

void exitCouldNotLook()
{
    std::_Exit(126);
}

} // namespace platform
