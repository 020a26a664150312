#include "platform/Path.h"

namespace platform {

namespace {

constexpr char separator = '/';

// Collapses runs of separators and drops a trailing one, keeping a lone
// root "/".
String tidy(std::string_view path)
{
    String result;
    result.reserve(path.size());
    for (char c : path) {
        if (c == separator && !result.empty() && result.back() == separator)
            continue;
        result.push_back(c);
    }
    if (result.size() > 1 && result.back() == separator)
        result.pop_back();
    return result;
}

// Where the last component of a tidied path begins.
std::size_t lastComponentStart(std::string_view tidied)
{
    auto slash = tidied.rfind(separator);
    return slash == std::string_view::npos ? 0 : slash + 1;
}

} // namespace

String stringByAppendingPathComponent(std::string_view base, std::string_view component)
{
    if (base.empty())
        return tidy(component);
    String joined(base);
    joined.push_back(separator);
    joined.append(component);
    return tidy(joined);
}

String stringByDeletingLastPathComponent(std::string_view path)
{
    auto tidied = tidy(path);
    if (tidied == "/")
        return tidied;
    auto slash = tidied.rfind(separator);
    if (slash == String::npos)
        return {};
    // The component sat right below the root.
    if (slash == 0)
        return "/";
    tidied.resize(slash);
    return tidied;
}

// Asked of every item of a listing, so it looks only at the path's end
// instead of tidying the whole of it.
String lastPathComponent(std::string_view path)
{
    auto end = path.find_last_not_of(separator);
    if (end == std::string_view::npos)
        return path.empty() ? String() : String(1, separator);
    auto start = lastComponentStart(path.substr(0, end + 1));
    return String(path.substr(start, end + 1 - start));
}

String stringByDeletingPathExtension(std::string_view path)
{
    auto tidied = tidy(path);
    auto start = lastComponentStart(tidied);
    std::string_view name = std::string_view(tidied).substr(start);
    // "." and ".." name folders by position; neither carries an extension.
    if (name == "." || name == "..")
        return tidied;
    auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0)
        return tidied;
    tidied.resize(start + dot);
    return tidied;
}

bool isEqualToString(const std::optional<String>& receiver, std::string_view other)
{
    return receiver.has_value() && *receiver == other;
}

} // namespace platform
