// A foreign-toplevel client of the tests' own, written straight against
// libwayland, for compositors that have no tool to ask (phoc):
//
//   toplevel_client active            prints the app_id of the active toplevel
//   toplevel_client activate APP_ID   activates the first toplevel of APP_ID
//   toplevel_client front             prints the title of the active toplevel,
//                                     unless it is minimised
//   toplevel_client activate-title T  activates the toplevel titled T
//
// It shares only the protocol code with the launcher, so that the launcher's
// own bookkeeping is not what checks it. Status 1 when the compositor offers
// no manager or nothing matches, 2 on a bad command line.

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <wayland-client.h>

namespace {

struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string appId;
    std::string title;
    bool activated = false;
    bool minimized = false;
};

struct Client {
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    wl_seat* seat = nullptr;
    std::vector<std::unique_ptr<Toplevel>> toplevels;
};

void ignoreOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) { }
void ignoreParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) { }
void ignoreDone(void*, zwlr_foreign_toplevel_handle_v1*) { }
void ignoreClosed(void*, zwlr_foreign_toplevel_handle_v1*) { }

void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id)
{
    static_cast<Toplevel*>(data)->appId = id;
}

void title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* text)
{
    static_cast<Toplevel*>(data)->title = text;
}

void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states)
{
    auto* toplevel = static_cast<Toplevel*>(data);
    toplevel->activated = false;
    toplevel->minimized = false;
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
        if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
            toplevel->activated = true;
        if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED)
            toplevel->minimized = true;
    }
}

const zwlr_foreign_toplevel_handle_v1_listener toplevelListener {
    .title = title,
    .app_id = appId,
    .output_enter = ignoreOutput,
    .output_leave = ignoreOutput,
    .state = state,
    .done = ignoreDone,
    .closed = ignoreClosed,
    .parent = ignoreParent,
};

void opened(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle)
{
    auto& toplevels = static_cast<Client*>(data)->toplevels;
    toplevels.push_back(std::make_unique<Toplevel>());
    toplevels.back()->handle = handle;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &toplevelListener, toplevels.back().get());
}

void finished(void*, zwlr_foreign_toplevel_manager_v1*) { }

const zwlr_foreign_toplevel_manager_v1_listener managerListener { .toplevel = opened, .finished = finished };

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto* client = static_cast<Client*>(data);
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !client->manager) {
        client->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, version < 3 ? version : 3));
        zwlr_foreign_toplevel_manager_v1_add_listener(client->manager, &managerListener, client);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !client->seat) {
        client->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

void globalRemoved(void*, wl_registry*, std::uint32_t) { }

const wl_registry_listener registryListener { .global = global, .global_remove = globalRemoved };

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    const bool bare = command == "active" || command == "front";
    const bool named = command == "activate" || command == "activate-title";
    if (!(bare && argc == 2) && !(named && argc == 3))
        return 2;
    auto* display = wl_display_connect(nullptr);
    if (!display)
        return 1;
    Client client;
    auto* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &client);
    // The globals, then what the manager lists on the bind.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    if (!client.manager) {
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return 1;
    }

    int status = 1;
    if (command == "active") {
        for (const auto& toplevel : client.toplevels)
            if (toplevel->activated) {
                std::printf("%s\n", toplevel->appId.c_str());
                status = 0;
            }
    } else if (command == "front") {
        for (const auto& toplevel : client.toplevels)
            if (toplevel->activated && !toplevel->minimized) {
                std::printf("%s\n", toplevel->title.c_str());
                status = 0;
            }
    } else {
        const bool byTitle = command != "activate";
        for (const auto& toplevel : client.toplevels) {
            if ((byTitle ? toplevel->title : toplevel->appId) != argv[2])
                continue;
            if (!client.seat)
                break;
            zwlr_foreign_toplevel_handle_v1_activate(toplevel->handle, client.seat);
            wl_display_roundtrip(display);
            status = 0;
            break;
        }
    }
    for (const auto& toplevel : client.toplevels)
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
    zwlr_foreign_toplevel_manager_v1_destroy(client.manager);
    if (client.seat)
        wl_seat_destroy(client.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return status;
}
