#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Properties belong to other clients: anything may be in them, of any size.
// Reads ask for a bounded length and every reply is checked before use.
namespace platform::x11 {

// More than any name, identifier or host name needs.
inline constexpr std::uint32_t textLimit = 4096;
// More windows than any desktop holds.
inline constexpr std::uint32_t windowListLimit = 1u << 16;

xcb_get_property_cookie_t requestText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property);
xcb_get_property_cookie_t requestWords(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
    std::uint32_t maxCount);

// The bytes of an 8-bit property of any type; nothing when it is missing,
// of another format or longer than textLimit (a cut name is a wrong name).
std::optional<std::string> textOf(const xcb_get_property_reply_t* reply);

// The values of a 32-bit property of `type`, as far as they were asked for;
// empty when it is missing or of another type or format.
std::vector<std::uint32_t> wordsOf(const xcb_get_property_reply_t* reply, xcb_atom_t type);

std::optional<std::uint32_t> firstWordOf(const xcb_get_property_reply_t* reply, xcb_atom_t type);

// WM_CLASS: the instance name, a zero, the class name, a zero. Clients leave
// out zeros; a part that is missing or empty has no value.
struct ClassHint {
    std::optional<std::string> instance;
    std::optional<std::string> className;
};
ClassHint parseClassHint(std::string_view bytes);

// Text to hand on as a name: kept as it is when it is valid UTF-8, else read
// as Latin-1, the encoding the property's type promises.
std::string nameFromBytes(std::string_view bytes);

} // namespace platform::x11
