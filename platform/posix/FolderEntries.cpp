#include "platform/posix/FolderEntries.h"

#include "platform/posix/LookFailure.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Only file systems that leave the type out cost a stat; the entry is not
// followed, so a link to a folder never counts as one.
bool entryIsFolder(int folder, const char* name, unsigned char type)
{
    if (type != DT_UNKNOWN)
        return type == DT_DIR;
    struct stat status;
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        requireAbsence(errno);
        return false;
    }
    return S_ISDIR(status.st_mode);
}

} // namespace

bool FolderEntries::read(int folder, std::span<char> buffer, std::optional<std::string_view> sought)
{
    _names.clear();
    _entries.clear();
    _folderEnd = 0;
    // A record too short to hold the sought name and its NUL is not read
    // any further.
    const auto soughtLength = sought ? sought->size() : 0;
    const auto soughtRecord = offsetof(struct dirent64, d_name) + soughtLength + 1;

    for (bool room = true; room;) {
        auto filled = ::getdents64(folder, buffer.data(), buffer.size());
        if (filled == 0)
            break;
        if (filled < 0) {
            requireAbsence(errno);
            _names.clear();
            _entries.clear();
            return false;
        }
        // The record header is copied out field by field: the buffer holds
        // bytes, not dirent64 objects.
        for (std::size_t at = 0; room && at < static_cast<std::size_t>(filled);) {
            const char* record = buffer.data() + at;
            unsigned short length;
            unsigned char type;
            std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
            std::memcpy(&type, record + offsetof(struct dirent64, d_type), sizeof type);
            const char* name = record + offsetof(struct dirent64, d_name);
            at += length;
            if (!sought) {
                if (!isDotOrDotDot(name))
                    room = append(name, std::strlen(name), entryIsFolder(folder, name, type));
                continue;
            }
            bool isSought = length >= soughtRecord && std::memcmp(name, sought->data(), soughtLength) == 0
                && name[soughtLength] == '\0';
            if (!isSought && type != DT_DIR && type != DT_UNKNOWN)
                continue;
            if (isDotOrDotDot(name))
                continue;
            bool isFolder = entryIsFolder(folder, name, type);
            if (isSought || isFolder)
                room = append(name, std::strlen(name), isFolder);
        }
    }

    sort();
    return true;
}

bool FolderEntries::append(const char* name, std::size_t length, bool isFolder)
{
    // Offsets are 32 bits to keep entries small; a folder whose names fill
    // 4 GiB is listed up to that point.
    if (_names.size() + length + 1 > std::numeric_limits<std::uint32_t>::max())
        return false;
    _entries.push_back({ static_cast<std::uint32_t>(_names.size()), static_cast<std::uint16_t>(length), isFolder });
    _names.append(name, length + 1);
    return true;
}

void FolderEntries::sort()
{
    const char* names = _names.data();
    std::sort(_entries.begin(), _entries.end(), [names](const Entry& a, const Entry& b) {
        auto shorter = std::min(a.length, b.length);
        int order = std::memcmp(names + a.offset, names + b.offset, shorter);
        return order != 0 ? order < 0 : a.length < b.length;
    });
    for (std::size_t index = _entries.size(); index > 0; --index) {
        if (_entries[index - 1].folder) {
            _folderEnd = index;
            break;
        }
    }
}

} // namespace platform
