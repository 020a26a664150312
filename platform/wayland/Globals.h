#pragma once

#include <cstdint>
#include <optional>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_foreign_toplevel_manager_v1;

namespace platform::wayland {

// The compositor's globals that we use, as its registry lists them: the
// wlroots foreign-toplevel manager and the first seat. The list is complete
// after a round trip.
class Globals {
public:
    explicit Globals(wl_display* display);
    ~Globals();
    Globals(const Globals&) = delete;
    Globals& operator=(const Globals&) = delete;

    bool offersToplevelManager() const { return _manager.has_value(); }
    // A new manager object of the newest version both sides speak.
    zwlr_foreign_toplevel_manager_v1* bindToplevelManager();

    // The seat that activation asks on, bound on first use and kept until
    // the compositor withdraws it; null when it offers none.
    wl_seat* seat();

private:
    struct Offer {
        std::uint32_t name;
        std::uint32_t version;
    };
    static void added(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    static void removed(void* data, wl_registry* registry, std::uint32_t name);

    wl_registry* _registry;
    std::optional<Offer> _manager;
    std::optional<Offer> _seatOffer;
    wl_seat* _seat = nullptr;
};

} // namespace platform::wayland
