#pragma once

#include "platform/wayland/ToplevelRegistry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct wl_callback;
struct wl_array;
struct wl_display;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace platform::wayland {

// Follows the compositor's toplevels through the wlroots foreign-toplevel
// manager and tells which application has just launched: one whose first
// toplevel has its app_id known (its first `done` with an app_id) while no
// other toplevel of that app_id is open. Toplevels without an app_id
// belong to no application until they get one.
class ForeignToplevels {
public:
    using Toplevel = wayland::Toplevel;
    // Called with the app_id of each application that launched, from the
    // top of the run loop: never from inside libwayland, so an observer
    // may do anything.
    using Announce = std::function<void(const std::string& appId)>;

    explicit ForeignToplevels(Announce announce);
    ~ForeignToplevels();
    ForeignToplevels(const ForeignToplevels&) = delete;
    ForeignToplevels& operator=(const ForeignToplevels&) = delete;

    // Takes the manager over. What the compositor lists before it answers
    // the round trip sent here was open before us and is not announced.
    void follow(wl_display* display, zwlr_foreign_toplevel_manager_v1* manager);

    // The open toplevels with `appId`: the most recently activated first
    // (the active one, if it is one of them, leads), then those never
    // activated while we watched, in the order their app_ids were told.
    std::vector<Toplevel> withAppId(std::string_view appId) const;
    zwlr_foreign_toplevel_handle_v1* handle(Toplevel toplevel) const;
    bool minimized(Toplevel toplevel) const;

    // Lets go of every object on the connection; nothing is announced after,
    // not even a launch seen before.
    void clear();

private:
    struct Handle {
        ForeignToplevels* owner = nullptr;
        Toplevel id = 0;
        zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
        // As the events since the last `done` have it.
        std::optional<std::string> nextAppId;
        bool nextActivated = false;
        bool nextMinimized = false;
        // As of the last `done`.
        std::optional<std::string> appId;
        bool activated = false;
        bool minimized = false;
    };

    static void toplevelOpened(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy);
    static void managerFinished(void* data, zwlr_foreign_toplevel_manager_v1*);
    static void settled(void* data, wl_callback* callback, std::uint32_t);
    static void appIdChanged(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId);
    static void stateChanged(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states);
    static void changesDone(void* data, zwlr_foreign_toplevel_handle_v1*);
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1*);

    void commit(Handle& handle);
    void announce(const std::string& appId);

    Announce _announce;
    zwlr_foreign_toplevel_manager_v1* _manager = nullptr;
    wl_callback* _settling = nullptr;
    bool _settled = false;
    Toplevel _nextId = 1;
    std::map<Toplevel, std::unique_ptr<Handle>> _handles;
    ToplevelRegistry _registry;
    // Held weakly by each announcement deferred to the run loop, and
    // replaced by clear(): an announcement whose token has gone is dropped.
    std::shared_ptr<ForeignToplevels*> _announcing;
};

} // namespace platform::wayland
