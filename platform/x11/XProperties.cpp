#include "platform/x11/XProperties.h"

namespace platform::x11 {

namespace {
std::uint32_t wordsFor(std::uint32_t bytes)
{
    return (bytes + 3) / 4;
}

// What the reply really carries, whatever its header claims.
std::size_t valueBytes(const xcb_get_property_reply_t* reply)
{
    auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    auto carried = static_cast<std::size_t>(reply->length) * 4;
    return length < carried ? length : carried;
}

// Length of the valid UTF-8 sequence at the start of `bytes`; 0 if there
// is none (bad lead byte, bad or missing continuation, overlong form,
// surrogate, beyond U+10FFFF).
std::size_t utf8SequenceLength(std::string_view bytes)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    char32_t point;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i) & 0x3f);
    }
    constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return 0;
    return length;
}

bool isUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto length = utf8SequenceLength(bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::optional<std::string> nonEmpty(std::string_view part)
{
    if (part.empty())
        return std::nullopt;
    return std::string(part);
}
} // namespace

xcb_get_property_cookie_t requestText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    // One byte past the limit tells an oversized value from one that fits.
    return xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, wordsFor(textLimit + 1));
}

xcb_get_property_cookie_t requestWords(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
    std::uint32_t maxCount)
{
    return xcb_get_property(connection, 0, window, property, type, 0, maxCount);
}

std::optional<std::string> textOf(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8 || reply->bytes_after != 0)
        return std::nullopt;
    auto length = valueBytes(reply);
    if (length > textLimit)
        return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply)), length);
}

std::vector<std::uint32_t> wordsOf(const xcb_get_property_reply_t* reply, xcb_atom_t type)
{
    if (!reply || reply->type != type || reply->format != 32)
        return {};
    auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return std::vector<std::uint32_t>(values, values + valueBytes(reply) / 4);
}

std::optional<std::uint32_t> firstWordOf(const xcb_get_property_reply_t* reply, xcb_atom_t type)
{
    auto words = wordsOf(reply, type);
    if (words.empty())
        return std::nullopt;
    return words.front();
}

ClassHint parseClassHint(std::string_view bytes)
{
    auto end = bytes.find('\0');
    if (end == std::string_view::npos)
        return { nonEmpty(bytes), std::nullopt };
    auto rest = bytes.substr(end + 1);
    return { nonEmpty(bytes.substr(0, end)), nonEmpty(rest.substr(0, rest.find('\0'))) };
}

std::string nameFromBytes(std::string_view bytes)
{
    if (isUtf8(bytes))
        return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xc0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return text;
}

} // namespace platform::x11
