/*
 * Brings an application's topmost window to the front, through the window manager when there is
 * one and by direct X requests otherwise. activate() needs a live session and answers repeats
 * within a round from the stored result; bringForward() picks the window from the current stacking
 * order and chooses the path. A managed request's time and sequence number are handed to the
 * session's followUp, and the flush comes after the requests are queued.
 */
#include "platform/x11/X11Application.h"

#include "platform/x11/XProperties.h"

#include <algorithm>
#include <array>

namespace platform::x11 {

namespace {
// The _NET_WM_DESKTOP value of a window shown on every desktop, which needs no switch.
constexpr std::uint32_t allDesktops = 0xffffffff;
// How a request says who asks: a pager speaks for the user, and managers
// honour it ahead of their focus-stealing prevention.
constexpr std::uint32_t sourceApplication = 1;
constexpr std::uint32_t sourcePager = 2;

unsigned int sendToManager(XConnection& connection, xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 3> data)
{
    // Zeroed, so the two data words after the three given go out as 0.
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    // Goes to the root, where the manager listens with these masks; `window` only names the
    // subject.
    return xcb_send_event(connection.raw(), 0, connection.root(),
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char*>(&message))
        .sequence;
}

std::optional<std::uint32_t> cardinalOf(XConnection& connection, xcb_get_property_cookie_t cookie)
{
    return firstWordOf(connection.wait(cookie, xcb_get_property_reply).get(), XCB_ATOM_CARDINAL);
}

bool activateUnmanaged(XConnection& connection, xcb_window_t window);
} // namespace

SentActivation requestActivation(XConnection& connection, xcb_window_t window, ActivationPrecedence precedence)
{
    auto* c = connection.raw();
    const auto& atoms = connection.atoms();
    // Asked for together with the time: one round trip for all three.
    auto desktopAsked = requestWords(c, window, atoms.netWmDesktop, XCB_ATOM_CARDINAL, 1);
    auto currentAsked = requestWords(c, connection.root(), atoms.netCurrentDesktop, XCB_ATOM_CARDINAL, 1);
    auto time = connection.currentTime();
    auto desktop = cardinalOf(connection, desktopAsked);
    auto current = cardinalOf(connection, currentAsked);
    // Some managers will not activate a window on another desktop: go there.
    if (desktop && current && *desktop != *current && *desktop != allDesktops)
        sendToManager(connection, connection.root(), atoms.netCurrentDesktop, { *desktop, time, 0 });
    auto source = precedence == ActivationPrecedence::AheadOfActive ? sourcePager : sourceApplication;
    auto sequence = sendToManager(connection, window, atoms.netActiveWindow, { source, time, XCB_WINDOW_NONE });
    return { time, sequence };
}

namespace {

bool activateUnmanaged(XConnection& connection, xcb_window_t window)
{
    auto* c = connection.raw();
    auto attributes = connection.wait(xcb_get_window_attributes(c, window), xcb_get_window_attributes_reply);
    // The server refuses focus to a window that is not viewable, so a minimised one fails here.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return false;
    // A real server time, since a focus request older than the last focus change is ignored.
    auto time = connection.currentTime();
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, time);
    return true;
}
} // namespace

bool X11Application::activate(ActivationPrecedence precedence)
{
    auto session = _session.lock();
    if (!session || !session->connection->settle())
        return false;
    // Brought forward once for launches seen together.
    const auto round = session->round();
    // Round 0 never counts as a repeat. In round 5, a second call returns the first one's result,
    // even with another precedence.
    if (round != 0 && _activatedIn == round)
        return _activated;
    _activatedIn = round;
    _activated = bringForward(*session, precedence);
    return _activated;
}

bool X11Application::bringForward(X11Session& session, ActivationPrecedence precedence)
{
    auto& connection = *session.connection;
    if (!connection.mayAsk())
        return false;

    auto stack = session.watcher.stackingOrder();
    // The stack runs bottom first, so it is searched backwards: with { 7, 4, 9 } and our windows 4
    // and 7, 4 is found.
    auto topmost = std::find_if(stack.rbegin(), stack.rend(),
        [this](xcb_window_t w) { return std::find(_windows.begin(), _windows.end(), w) != _windows.end(); });
    if (topmost == stack.rend())
        return false;

    // Stays true on the managed path: it tells that the request was made, not that the manager
    // obeyed.
    bool sent = true;
    if (session.watcher.hasManager()) {
        auto request = requestActivation(connection, *topmost, precedence);
        session.followUp.requested(session.announcing(), *topmost, precedence, request.time, request.sequence);
    } else
        sent = activateUnmanaged(connection, *topmost);
    connection.flush();
    return sent && connection.alive();
}

} // namespace platform::x11
