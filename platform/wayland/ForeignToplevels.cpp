/*
 * Turns wlroots foreign-toplevel events into a record of open toplevels by app_id. Events for a
 * toplevel gather in the next* fields of its Handle until its done event runs commit(), which
 * takes them over together, files the toplevel in the registry and may defer an announcement to
 * the run loop. The answer to the sync sent by follow() sets _settled, which decides whether a
 * toplevel filed from then on counts as opened or as already running. The proxies belong to this
 * object and have to be destroyed before their display is disconnected.
 */
#include "platform/wayland/ForeignToplevels.h"

#include "platform/posix/RunLoop.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <cstring>
#include <utility>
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
    // The size is in bytes: 12 bytes hold three values, and an empty array gives none, so the
    // state is not held.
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
    , _announcing(std::make_shared<ForeignToplevels*>(this))
{
}

ForeignToplevels::~ForeignToplevels()
{
    clear();
}

// Expects nothing to be followed yet: _manager and _settling are overwritten here, so clear() has
// to come before a second call.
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
    // Ids keep rising, even across clear(), so one kept by a caller after its toplevel closed
    // finds nothing rather than another toplevel.
    auto id = self->_nextId++;
    auto handle = std::make_unique<Handle>();
    handle->owner = self;
    handle->id = id;
    handle->proxy = proxy;
    // The listener keeps this address; moving the unique_ptr into the map leaves the Handle itself
    // where it is.
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &handleListener, handle.get());
    self->_handles.emplace(id, std::move(handle));
}

void ForeignToplevels::managerFinished(void* data, zwlr_foreign_toplevel_manager_v1*)
{
    // No new toplevels will be listed; those we have still report on
    // their own handles.
    auto* self = static_cast<ForeignToplevels*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(self->_manager);
    // Null tells clear() that the manager is already destroyed.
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
    // An empty app_id counts as none, which makes commit() forget the toplevel instead of filing
    // it under an empty key.
    if (appId && *appId)
        handle.nextAppId = appId;
    else
        handle.nextAppId.reset();
}

void ForeignToplevels::stateChanged(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states)
{
    auto& handle = *static_cast<Handle*>(data);
    // The array is taken as the whole set of states: one that is missing from it turns false.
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
    // Has to be worked out before activated is overwritten. Only the change from inactive to
    // active counts, so a toplevel that stays active through several done events is not moved to
    // the front again each time.
    bool becameActive = handle.nextActivated && !handle.activated;
    handle.activated = handle.nextActivated;
    handle.minimized = handle.nextMinimized;
    if (handle.nextAppId != handle.appId) {
        handle.appId = handle.nextAppId;
        if (!handle.appId) {
            _registry.forget(handle.id);
        } else {
            // The protocol tells no processes: what the compositor listed
            // before the first round trip was answered was open before us.
            auto arrival = _settled ? desktop::Arrival::Opened : desktop::Arrival::Running;
            if (_registry.place(handle.id, *handle.appId, arrival))
                announce(*handle.appId);
            // Filed anew, it has no activation of its own yet; the active
            // toplevel must still lead its application's list.
            becameActive = becameActive || handle.activated;
        }
    }
    // Comes after place(), so that the activation lands on the new filing. An active toplevel
    // going from app_id "a" to "b" starts with becameActive false, is filed under "b", and is then
    // marked active there.
    if (becameActive)
        _registry.activated(handle.id);
}

void ForeignToplevels::announce(const std::string& appId)
{
    // Out of libwayland's dispatch first: the observer may look the
    // application up, activate it, or run the loop.
    RunLoop::main().defer([token = std::weak_ptr(_announcing), appId] {
        // The lock fails once clear() or the destructor has let the token go. The app_id is a
        // copy, since the Handle it came from may be gone by now.
        if (auto self = token.lock())
            (*self)->_announce(appId);
    });
}

void ForeignToplevels::closed(void* data, zwlr_foreign_toplevel_handle_v1*)
{
    auto& handle = *static_cast<Handle*>(data);
    auto* self = handle.owner;
    // Copied out because the erase below frees the Handle, which must outlive its proxy: the
    // proxy's listener points at it.
    auto id = handle.id;
    self->_registry.forget(id);
    zwlr_foreign_toplevel_handle_v1_destroy(handle.proxy);
    self->_handles.erase(id);
}

std::vector<ForeignToplevels::Toplevel> ForeignToplevels::withAppId(std::string_view appId) const
{
    return _registry.mostRecentlyActive([appId](Toplevel, const std::string& key) { return key == appId; });
}

// Null once the toplevel has closed, so callers holding an id have to check.
zwlr_foreign_toplevel_handle_v1* ForeignToplevels::handle(Toplevel toplevel) const
{
    auto found = _handles.find(toplevel);
    return found == _handles.end() ? nullptr : found->second->proxy;
}

bool ForeignToplevels::minimized(Toplevel toplevel) const
{
    auto found = _handles.find(toplevel);
    // An unknown or closed toplevel reads as not minimized.
    return found != _handles.end() && found->second->minimized;
}

void ForeignToplevels::clear()
{
    // Proxies go before the Handles their listeners point at.
    for (auto& [id, handle] : _handles)
        zwlr_foreign_toplevel_handle_v1_destroy(handle->proxy);
    _handles.clear();
    _registry.clear();
    _announcing = std::make_shared<ForeignToplevels*>(this);
    if (_settling)
        wl_callback_destroy(std::exchange(_settling, nullptr));
    if (_manager)
        zwlr_foreign_toplevel_manager_v1_destroy(std::exchange(_manager, nullptr));
    // What the next manager lists at first counts as running again, not as launched.
    _settled = false;
}

} // namespace platform::wayland
