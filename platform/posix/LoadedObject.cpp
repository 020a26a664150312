#include "platform/posix/LoadedObject.h"

#include <algorithm>
#include <cstdint>

#include <link.h>

namespace platform {

namespace {

struct Search {
    std::uintptr_t address;
    std::optional<LoadedObject> found;
};

int visit(dl_phdr_info* info, std::size_t, void* data)
{
    auto& search = *static_cast<Search*>(data);
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    std::uintptr_t frames = 0;
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        const auto start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            low = std::min<std::uintptr_t>(low, start);
            high = std::max<std::uintptr_t>(high, start + segment.p_memsz);
            holds = holds || (search.address >= start && search.address - start < segment.p_memsz);
        } else if (segment.p_type == PT_GNU_EH_FRAME) {
            frames = start;
        }
    }
    if (!holds)
        return 0;
    search.found = LoadedObject { reinterpret_cast<const void*>(low), reinterpret_cast<const void*>(high),
        reinterpret_cast<const void*>(frames) };
    return 1;
}

} // namespace

std::optional<LoadedObject> loadedObjectHolding(const void* address) noexcept
{
    Search search { reinterpret_cast<std::uintptr_t>(address), std::nullopt };
    ::dl_iterate_phdr(visit, &search);
    return search.found;
}

} // namespace platform
