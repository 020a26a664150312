#pragma once

#include <optional>
#include <string>
#include <string_view>

// Path strings: "/"-separated, byte strings with no encoding assumed. These
// work on the text alone and never touch the file system. Results are
// tidied the way a person writes a path: doubled separators collapse and a
// trailing separator goes, except for the root "/" itself.
namespace platform {

using String = std::string;

// `component` named inside `base`. A leading separator on `component` does
// not make it absolute: "/" + "/Software/Install" is "/Software/Install",
// "/media/stick" + "/Software/Install" is "/media/stick/Software/Install".
String stringByAppendingPathComponent(std::string_view base, std::string_view component);

// "/a/b" -> "/a", "/a" -> "/", "/" -> "/", "a" -> "", "a/b/" -> "a".
String stringByDeletingLastPathComponent(std::string_view path);

// "/a/b" -> "b", "a/b/" -> "b", "/" -> "/", "" -> "".
String lastPathComponent(std::string_view path);

// "a/Oberlune.app" -> "a/Oberlune", ".app" -> ".app", "a.b/c" -> "a.b/c".
String stringByDeletingPathExtension(std::string_view path);

// Same bytes, same case. False when the receiver is no value.
bool isEqualToString(const std::optional<String>& receiver, std::string_view other);

} // namespace platform
