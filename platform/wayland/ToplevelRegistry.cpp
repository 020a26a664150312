/*
 * Files each toplevel under one app_id and counts the toplevels of each, so that place() returns
 * true for the first: a second makes the count 2 and gives false. Refiling goes through forget(),
 * keeping counts in step.
 */
#include "platform/wayland/ToplevelRegistry.h"

namespace platform::wayland {

bool ToplevelRegistry::place(Toplevel toplevel, const std::string& appId)
{
    auto known = _appIds.find(toplevel);
    if (known != _appIds.end()) {
        if (known->second == appId)
            return false;
        forget(toplevel);
    }
    _appIds.emplace(toplevel, appId);
    return ++_toplevelCounts[appId] == 1;
}

void ToplevelRegistry::forget(Toplevel toplevel)
{
    auto found = _appIds.find(toplevel);
    if (found == _appIds.end())
        return;
    auto count = _toplevelCounts.find(found->second);
    if (count != _toplevelCounts.end() && --count->second == 0)
        _toplevelCounts.erase(count);
    _appIds.erase(found);
}

} // namespace platform::wayland
