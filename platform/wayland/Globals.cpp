/*
 * Records which toplevel manager and seat the compositor offers, and binds them only when asked.
 * The offers arrive through registry events, so both lookups give null until those have been
 * dispatched. The bound manager is handed to the caller to destroy, while the seat stays owned
 * here.
 */
#include "platform/wayland/Globals.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <algorithm>
#include <utility>
#include <cstring>
#include <wayland-client.h>

namespace platform::wayland {

namespace {
// The newest version of the manager whose events our listeners know.
constexpr std::uint32_t managerVersion = 3;
// Activation needs the seat object alone, none of its events.
constexpr std::uint32_t seatVersion = 1;
} // namespace

Globals::Globals(wl_display* display)
    : _registry(wl_display_get_registry(display))
{
    static const wl_registry_listener listener { .global = added, .global_remove = removed };
    wl_registry_add_listener(_registry, &listener, this);
}

Globals::~Globals()
{
    if (_seat)
        wl_seat_destroy(_seat);
    wl_registry_destroy(_registry);
}

void Globals::added(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto* self = static_cast<Globals*>(data);
    // The first offer of each kind is kept; later ones are ignored while it stands.
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !self->_manager)
        self->_manager = Offer { name, version };
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->_seatOffer)
        self->_seatOffer = Offer { name, version };
}

void Globals::removed(void* data, wl_registry*, std::uint32_t name)
{
    auto* self = static_cast<Globals*>(data);
    // A removal carries only the number, so it is compared with both offers. The seat object goes
    // with its offer, and seat() then returns null rather than a withdrawn seat.
    if (self->_seatOffer && self->_seatOffer->name == name) {
        self->_seatOffer.reset();
        if (self->_seat)
            wl_seat_destroy(std::exchange(self->_seat, nullptr));
    }
    // A manager withdrawn says so itself, with its finished event.
    if (self->_manager && self->_manager->name == name)
        self->_manager.reset();
}

zwlr_foreign_toplevel_manager_v1* Globals::bindToplevelManager()
{
    if (!_manager)
        return nullptr;
    // Binding above the offered version is a protocol error: an offer of 2 binds 2, an offer of 5
    // binds 3.
    auto version = std::min(_manager->version, managerVersion);
    return static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(_registry, _manager->name, &zwlr_foreign_toplevel_manager_v1_interface, version));
}

wl_seat* Globals::seat()
{
    if (!_seat && _seatOffer)
        _seat = static_cast<wl_seat*>(wl_registry_bind(_registry, _seatOffer->name, &wl_seat_interface, seatVersion));
    return _seat;
}

} // namespace platform::wayland
