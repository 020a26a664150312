#pragma once

#include "platform/x11/DisplayAddress.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::x11 {

// The one kind of credentials we offer: a secret the server checks as it is.
inline constexpr std::string_view cookieAuthorizationName = "MIT-MAGIC-COOKIE-1";

// The cookie that the user's Xauthority file (XAUTHORITY, else
// ~/.Xauthority) holds for `display`: the first entry for this host, or for
// any host, and for this display number, or for any. Nothing when there is
// none, or when the file is not a regular file: a FIFO or a device there
// must not keep us waiting on its open or on its reads.
std::optional<std::string> cookieFor(const DisplayAddress& display);

// The same from the file's bytes.
std::optional<std::string> cookieIn(std::string_view file, const DisplayAddress& display);

} // namespace platform::x11
