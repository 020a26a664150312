// The unwinder of libgcc_eh.a, linked into the launcher in place of the
// shared libgcc_s, finds a frame's table through _dl_find_object, which
// glibc has only from 2.35 on, while the launcher must start with 2.34.
// This definition, linked into the launcher alone, answers it from the
// loader's list of objects, as the unwinder itself did before 2.35, so
// that neither libgcc_s nor a newer glibc is needed. Only the fields the
// unwinder reads on this architecture are filled in.

#include "platform/posix/LoadedObject.h"

#include <dlfcn.h>

extern "C" int _dl_find_object(void* address, dl_find_object* result) noexcept
{
    auto object = platform::loadedObjectHolding(address);
    if (!object)
        return -1;
    *result = {};
    result->dlfo_map_start = const_cast<void*>(object->start);
    result->dlfo_map_end = const_cast<void*>(object->end);
    result->dlfo_eh_frame = const_cast<void*>(object->frameTableIndex);
    return 0;
}
