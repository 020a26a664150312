#pragma once

// What clients ask of the window manager: the client messages they send to
// the root window, heard by a connection of the test's own. The manager
// answers with outcomes only; these tell how a request was made (who it
// says asks, and when).

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace helpers {

struct RootMessage {
    xcb_atom_t type;
    xcb_window_t window;
    std::array<std::uint32_t, 5> data;
};

class RootMessages {
public:
    // Throws when it cannot connect. Hears every message sent from now on.
    explicit RootMessages(const std::string& display);
    ~RootMessages();
    RootMessages(const RootMessages&) = delete;
    RootMessages& operator=(const RootMessages&) = delete;

    xcb_atom_t atom(const char* name);

    // The messages of `type` sent since the last call, oldest first. Those
    // the server delivered before this call are all there: it makes a round
    // trip first.
    std::vector<RootMessage> take(xcb_atom_t type);

    // A timestamp the server hands out now.
    xcb_timestamp_t serverTime();

private:
    void readEvents();

    xcb_connection_t* _c;
    xcb_window_t _root;
    xcb_window_t _window;
    std::vector<RootMessage> _messages;
    std::vector<xcb_timestamp_t> _times;
};

} // namespace helpers
