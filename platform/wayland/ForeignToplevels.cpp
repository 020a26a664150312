#include "platform/wayland/ForeignToplevels.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <algorithm>
#include <utility>
#include <cstring>
#include <wayland-client.h>

namespace platform::wayland {

namespace {
void ignoreText(void*, zwlr_foreign_toplevel_handle_v1*, const char*) { }
void ignoreOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) { }
void ignoreParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) { }

// The state array holds 32-bit values; a compositor may send ones newer
// than ours, which mean nothing here.
bool holdsState(const wl_array& states, std::uint32_t wanted)
{
    const auto count = states.size / sizeof(std::uint32_t);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t state;
        std::memcpy(&state, static_cast<const char*>(states.data) + i * sizeof state, sizeof state);
        if (state == wanted)
            return true;
    }
    return false;
}
} // namespace

ForeignToplevels::ForeignToplevels(Announce announce)
    : _announce(std::move(announce))
{
}

ForeignToplevels::~ForeignToplevels()
{
    clear();
}

void ForeignToplevels::follow(wl_display* display, zwlr_foreign_toplevel_manager_v1* manager)
{
    static const zwlr_foreign_toplevel_manager_v1_listener managerListener {
        .toplevel = toplevelOpened,
        .finished = managerFinished,
    };
    static const wl_callback_listener settledListener { .done = settled };
    _manager = manager;
    zwlr_foreign_toplevel_manager_v1_add_listener(_manager, &managerListener, this);
    // The compositor lists what is open as it handles the bind; the answer
    // to this comes after all of that.
    _settling = wl_display_sync(display);
    wl_callback_add_listener(_settling, &settledListener, this);
}

void ForeignToplevels::toplevelOpened(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy)
{
    static const zwlr_foreign_toplevel_handle_v1_listener handleListener {
        .title = ignoreText,
        .app_id = appIdChanged,
        .output_enter = ignoreOutput,
        .output_leave = ignoreOutput,
        .state = stateChanged,
        .done = changesDone,
        .closed = closed,
        .parent = ignoreParent,
    };
    auto* self = static_cast<ForeignToplevels*>(data);
    auto id = self->_nextId++;
    auto handle = std::make_unique<Handle>();
    handle->owner = self;
    handle->id = id;
    handle->proxy = proxy;
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &handleListener, handle.get());
    self->_handles.emplace(id, std::move(handle));
}

void ForeignToplevels::managerFinished(void* data, zwlr_foreign_toplevel_manager_v1*)
{
    // No new toplevels will be listed; those we have still report on
    // their own handles.
    auto* self = static_cast<ForeignToplevels*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(self->_manager);
    self->_manager = nullptr;
}

void ForeignToplevels::settled(void* data, wl_callback* callback, std::uint32_t)
{
    auto* self = static_cast<ForeignToplevels*>(data);
    wl_callback_destroy(callback);
    self->_settling = nullptr;
    self->_settled = true;
}

void ForeignToplevels::appIdChanged(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId)
{
    auto& handle = *static_cast<Handle*>(data);
    if (appId && *appId)
        handle.nextAppId = appId;
    else
        handle.nextAppId.reset();
}

void ForeignToplevels::stateChanged(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states)
{
    auto& handle = *static_cast<Handle*>(data);
    handle.nextActivated = holdsState(*states, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED);
    handle.nextMinimized = holdsState(*states, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED);
}

void ForeignToplevels::changesDone(void* data, zwlr_foreign_toplevel_handle_v1*)
{
    auto& handle = *static_cast<Handle*>(data);
    handle.owner->commit(handle);
}

void ForeignToplevels::commit(Handle& handle)
{
    if (handle.nextActivated && !handle.activated)
        handle.activatedAt = ++_activations;
    handle.activated = handle.nextActivated;
    handle.minimized = handle.nextMinimized;
    if (handle.nextAppId == handle.appId)
        return;
    handle.appId = handle.nextAppId;
    if (!handle.appId) {
        _registry.forget(handle.id);
        return;
    }
    if (_registry.place(handle.id, *handle.appId) && _settled)
        _launched.push_back(*handle.appId);
}

void ForeignToplevels::closed(void* data, zwlr_foreign_toplevel_handle_v1*)
{
    auto& handle = *static_cast<Handle*>(data);
    auto* self = handle.owner;
    auto id = handle.id;
    self->_registry.forget(id);
    zwlr_foreign_toplevel_handle_v1_destroy(handle.proxy);
    self->_handles.erase(id);
}

void ForeignToplevels::announceLaunches()
{
    // One at a time off the front: an observer that runs the loop may come
    // back here before it returns.
    while (!_launched.empty()) {
        auto appId = std::move(_launched.front());
        _launched.pop_front();
        _announce(appId);
    }
}

std::vector<ForeignToplevels::Toplevel> ForeignToplevels::withAppId(std::string_view appId) const
{
    std::vector<const Handle*> found;
    for (const auto& [id, handle] : _handles)
        if (handle->appId == appId)
            found.push_back(handle.get());
    std::stable_sort(found.begin(), found.end(), [](const Handle* a, const Handle* b) { return a->activatedAt > b->activatedAt; });
    std::vector<Toplevel> toplevels;
    for (const auto* handle : found)
        toplevels.push_back(handle->id);
    return toplevels;
}

zwlr_foreign_toplevel_handle_v1* ForeignToplevels::handle(Toplevel toplevel) const
{
    auto found = _handles.find(toplevel);
    return found == _handles.end() ? nullptr : found->second->proxy;
}

bool ForeignToplevels::minimized(Toplevel toplevel) const
{
    auto found = _handles.find(toplevel);
    return found != _handles.end() && found->second->minimized;
}

void ForeignToplevels::clear()
{
    for (auto& [id, handle] : _handles)
        zwlr_foreign_toplevel_handle_v1_destroy(handle->proxy);
    _handles.clear();
    _registry = ToplevelRegistry();
    _launched.clear();
    if (_settling)
        wl_callback_destroy(std::exchange(_settling, nullptr));
    if (_manager)
        zwlr_foreign_toplevel_manager_v1_destroy(std::exchange(_manager, nullptr));
    _settled = false;
}

} // namespace platform::wayland
