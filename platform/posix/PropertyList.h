#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The string under `key` at the top of a property list (XML or binary).
// No value for anything that is not a well-formed dictionary holding a
// string there.
std::optional<std::string> stringForKeyInPropertyList(std::string_view bytes, const char* key);

} // namespace platform
