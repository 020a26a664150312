#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The names in one folder, read in full and sorted by their bytes, so that
// the folder's descriptor can be closed before any of them is visited and
// the order does not depend on the file system.
class FolderEntries {
public:
    // Replaces the held names with those of the folder open on `folder`,
    // leaving out "." and "..". `buffer` receives the raw records; it should
    // be large (tens of KiB) so most folders take a single read. The held
    // storage is kept for the next folder. False when the folder went away
    // while it was read; then nothing is held. Any other failure to read it
    // ends the process (LookFailure.h).
    //
    // With a `sought` name, only the subfolders and an entry of exactly that
    // name are held: a walk looking for that name needs no other, and a
    // folder of thousands of files then costs neither memory nor a sort.
    bool read(int folder, std::span<char> buffer, std::optional<std::string_view> sought = std::nullopt);

    std::size_t count() const { return _entries.size(); }
    // NUL-terminated, so it can be handed to the system as it is.
    const char* name(std::size_t index) const { return _names.data() + _entries[index].offset; }
    std::size_t nameLength(std::size_t index) const { return _entries[index].length; }
    bool isFolder(std::size_t index) const { return _entries[index].folder; }
    // One past the last entry that is a folder; 0 when there is none.
    std::size_t folderEnd() const { return _folderEnd; }

private:
    struct Entry {
        std::uint32_t offset;
        std::uint16_t length;
        bool folder;
    };

    bool append(const char* name, std::size_t length, bool isFolder);
    void sort();

    std::string _names;
    std::vector<Entry> _entries;
    std::size_t _folderEnd = 0;
};

} // namespace platform
