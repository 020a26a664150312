#pragma once

#include "platform/posix/Descriptor.h"
#include "platform/posix/FolderEntries.h"
#include "platform/posix/SubpathEnumerator.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace platform {

// Walks a folder depth first, one item per call, reading each folder only
// when the walk reaches it.
//
// Every folder is opened relative to its parent's descriptor with a single
// name, so depth is not bounded by PATH_MAX and a folder swapped for a link
// is not followed. Each folder's names are read in full and its descriptor
// closed at once unless a later subfolder still needs it as a parent. Only a
// few such parents stay open (the launcher may run with as few as 8
// descriptors); a parent that was closed is reopened from its nearest open
// ancestor when it is needed again. The walk stays on the top folder's file
// system: a folder that anything is mounted on is listed, not entered, so
// that an install folder which leads to / does not take the walk through
// /proc, /sys and every mounted disk. This costs no call of its own.
//
// A walk for one name goes through the same folders in the same order but
// lists only the items of that name, and holds no other file's name.
class FolderWalk final : public SubpathEnumerator {
public:
    explicit FolderWalk(Descriptor top, std::optional<String> sought = std::nullopt);

    std::optional<String> nextObject() override;

private:
    struct Level {
        Descriptor folder;
        FolderEntries entries;
        // The entry after the one last listed from this folder.
        std::size_t next = 0;
        // Length of the walk's path before this folder's names.
        std::size_t prefix = 0;
    };

    void enterTop();
    void enterLastVisited();
    bool isListed(const FolderEntries& entries, std::size_t index) const;
    void leave();

    int descriptorOf(std::size_t level);
    Descriptor openChild(int parent, const char* name, std::size_t parentLevel);
    void hold(std::size_t level, Descriptor folder);
    void release(std::size_t level);
    void releaseAllBut(std::size_t level);
    bool needsDescriptor(std::size_t level) const;

    std::optional<String> _sought;
    std::vector<Level> _levels;
    std::size_t _depth = 0;
    String _path;
    std::unique_ptr<char[]> _buffer;
    bool _started = false;
    bool _enterNext = false;
    std::size_t _held = 0;
    std::size_t _holdLimit;
    dev_t _device = 0;
};

} // namespace platform
