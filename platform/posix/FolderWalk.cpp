#include "platform/posix/FolderWalk.h"

#include "platform/posix/LookFailure.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Large enough that nearly every folder is read in one call.
constexpr std::size_t bufferSize = 64 * 1024;

// Parents held open besides the top: enough that an install tree 16 levels
// deep is walked without reopening any. Under a tight descriptor limit the
// first failed open lowers it.
constexpr std::size_t initialHoldLimit = 16;

// Never through a link: only the top folder, opened by the caller, may be
// reached through one.
constexpr int childFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

constexpr std::size_t noLevel = SIZE_MAX;

// The folder `name` in `parent`, opened only if it is on the file system
// `device`; else -1 with errno EXDEV. openat2 refuses a mount point before
// it touches what is mounted there, and costs no call beyond the open:
// any mount point, a bind mount of the same file system too. Where the
// kernel or a sandbox lacks openat2, the open folder's device decides.
int openOnFileSystem(int parent, const char* name, dev_t device)
{
    open_how how {};
    how.flags = childFlags;
    how.resolve = RESOLVE_NO_XDEV;
    auto opened = static_cast<int>(::syscall(SYS_openat2, parent, name, &how, sizeof how));
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM))
        return opened;

    // EPERM may be a sandbox's answer to an unknown call, or the folder's
    // own; the plain open tells which.
    int folder = ::openat(parent, name, childFlags);
    if (folder < 0)
        return -1;
    struct stat status {};
    int error = ::fstat(folder, &status) != 0 ? errno : status.st_dev != device ? EXDEV : 0;
    if (error == 0)
        return folder;
    ::close(folder);
    errno = error;
    return -1;
}

} // namespace

FolderWalk::FolderWalk(Descriptor top, std::optional<String> sought)
    : _sought(std::move(sought))
    , _holdLimit(initialHoldLimit)
{
    _levels.emplace_back();
    _levels[0].folder = std::move(top);
}

std::optional<String> FolderWalk::nextObject()
{
    // A folder is entered only when the item after it is asked for, so a
    // caller that stops at a folder has not read it.
    if (!_started) {
        _started = true;
        enterTop();
    } else if (_enterNext) {
        _enterNext = false;
        enterLastVisited();
    }

    while (_depth > 0) {
        Level& level = _levels[_depth - 1];
        if (level.next < level.entries.count()) {
            auto index = level.next++;
            _path.resize(level.prefix);
            _path.append(level.entries.name(index), level.entries.nameLength(index));
            bool isFolder = level.entries.isFolder(index);
            if (isListed(level.entries, index)) {
                _enterNext = isFolder;
                return _path;
            }
            if (isFolder)
                enterLastVisited();
            continue;
        }
        leave();
    }

    _levels.clear();
    _buffer.reset();
    _path = String();
    return std::nullopt;
}

void FolderWalk::enterTop()
{
    _buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    Level& top = _levels[0];
    struct stat status {};
    if (::fstat(top.folder.get(), &status) != 0) {
        requireAbsence(errno);
        top.folder.reset();
        return;
    }
    _device = status.st_dev;
    if (!top.entries.read(top.folder.get(), {_buffer.get(), bufferSize}, _sought)) {
        top.folder.reset();
        return;
    }
    top.next = 0;
    top.prefix = 0;
    _depth = 1;
}

bool FolderWalk::isListed(const FolderEntries& entries, std::size_t index) const
{
    return !_sought
        || (entries.nameLength(index) == _sought->size()
            && std::memcmp(entries.name(index), _sought->data(), _sought->size()) == 0);
}

void FolderWalk::enterLastVisited()
{
    auto parent = _depth - 1;
    int parentFolder = descriptorOf(parent);
    if (parentFolder < 0)
        return;
    const Level& above = _levels[parent];
    auto folder = openChild(parentFolder, above.entries.name(above.next - 1), parent);
    // Gone, no longer a folder, or on another file system: listed, not
    // entered.
    if (!folder)
        return;
    if (parent > 0 && !needsDescriptor(parent))
        release(parent);

    if (_levels.size() == _depth)
        _levels.emplace_back();
    Level& level = _levels[_depth];
    if (!level.entries.read(folder.get(), {_buffer.get(), bufferSize}, _sought))
        return;
    level.next = 0;
    _path.push_back('/');
    level.prefix = _path.size();
    ++_depth;
    if (level.entries.folderEnd() > 0)
        hold(_depth - 1, std::move(folder));
}

void FolderWalk::leave()
{
    auto level = _depth - 1;
    if (level > 0)
        release(level);
    else
        _levels[0].folder.reset();
    --_depth;
}

int FolderWalk::descriptorOf(std::size_t level)
{
    if (_levels[level].folder)
        return _levels[level].folder.get();

    auto base = level;
    while (!_levels[base].folder) {
        if (base == 0)
            return -1;
        --base;
    }

    // Down again one name at a time, keeping the folders that a later
    // sibling will need as a parent.
    Descriptor carried;
    int from = _levels[base].folder.get();
    auto fromLevel = base;
    for (auto at = base + 1; at <= level; ++at) {
        const Level& above = _levels[at - 1];
        auto folder = openChild(from, above.entries.name(above.next - 1), fromLevel);
        if (!folder)
            return -1;
        if (at == level || needsDescriptor(at)) {
            hold(at, std::move(folder));
            from = _levels[at].folder.get();
            fromLevel = at;
            carried.reset();
        } else {
            carried = std::move(folder);
            from = carried.get();
            fromLevel = noLevel;
        }
    }
    return from;
}

Descriptor FolderWalk::openChild(int parent, const char* name, std::size_t parentLevel)
{
    Descriptor folder(openOnFileSystem(parent, name, _device));
    if (!folder && (errno == EMFILE || errno == ENFILE)) {
        // Out of descriptors: give back the held parents and hold fewer
        // from now on; they can be reopened.
        _holdLimit = _held > 1 ? _held - 1 : 1;
        releaseAllBut(parentLevel);
        folder = Descriptor(openOnFileSystem(parent, name, _device));
    }
    // Another file system is no failure to look: it is not walked.
    if (!folder && errno != EXDEV)
        requireAbsence(errno);
    return folder;
}

void FolderWalk::hold(std::size_t level, Descriptor folder)
{
    // The deepest parents are needed soonest, so the shallowest one goes.
    if (_held >= _holdLimit) {
        for (std::size_t other = 1; other < _depth; ++other) {
            if (other != level && _levels[other].folder) {
                release(other);
                break;
            }
        }
    }
    _levels[level].folder = std::move(folder);
    ++_held;
}

void FolderWalk::release(std::size_t level)
{
    if (_levels[level].folder) {
        _levels[level].folder.reset();
        --_held;
    }
}

void FolderWalk::releaseAllBut(std::size_t level)
{
    for (std::size_t other = 1; other < _depth; ++other) {
        if (other != level)
            release(other);
    }
}

bool FolderWalk::needsDescriptor(std::size_t level) const
{
    const Level& candidate = _levels[level];
    return candidate.next < candidate.entries.folderEnd();
}

} // namespace platform
