#pragma once

// Quillmere as a real GTK application (tests/support/quillmere.py) on a
// test's desktop: its windows as the server names them, and its commands.

#include "helpers/PipedProcess.h"
#include "helpers/XObserver.h"
#include "helpers/XServer.h"

#include <xcb/xcb.h>

#include <vector>

namespace helpers {

class GtkQuillmere {
public:
    // Starts it and waits until its first window is listed by the manager.
    GtkQuillmere(const XServer& server, XObserver& observer);
    ~GtkQuillmere();
    GtkQuillmere(const GtkQuillmere&) = delete;
    GtkQuillmere& operator=(const GtkQuillmere&) = delete;

    xcb_window_t window(std::size_t index = 0) const { return _windows.at(index); }
    pid_t pid() const { return _process.pid(); }

    // Opens another window and waits until it is listed.
    xcb_window_t open();
    // Minimises window `index` as its own application does.
    void iconify(std::size_t index);

private:
    xcb_window_t readListedWindow();

    XObserver& _observer;
    PipedProcess _process;
    std::vector<xcb_window_t> _windows;
};

} // namespace helpers
