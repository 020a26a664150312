#include "platform/posix/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace platform {

namespace {

using namespace std::string_view_literals;

// The bytes come from the medium, so they are checked before the parser
// sees them. The parser frees nested nodes recursively, so deep nesting
// overflows the stack; it copies a binary list's shared objects once per
// reference, so a few hundred bytes of shared containers expand beyond any
// memory; and it ends strings at their first NUL, so it would hand back a
// name the list does not hold. Real Info.plists stay far below every limit
// here.
constexpr std::uint64_t containerLimit = 4096;
constexpr std::uint64_t nodeLimit = 1 << 20;
constexpr std::uint64_t payloadLimit = 64 << 20;

// Every XML container opens with one of these, wherever it sits, so their
// number bounds the nesting without following comments and character data
// the way the parser does; and every node opens with a '<' that no '/'
// follows, so their number bounds the nodes (a 16 MiB list of "<true/>"
// would be 2.4 million of them, a quarter of a gigabyte once parsed). Text
// inside comments only makes either count larger. XML has no place for a
// NUL byte at all.
bool xmlIsSafeToParse(std::string_view bytes)
{
    if (bytes.find('\0') != std::string_view::npos)
        return false;
    std::uint64_t containers = 0;
    for (auto opening : {"<dict"sv, "<array"sv}) {
        for (auto at = bytes.find(opening); at != std::string_view::npos; at = bytes.find(opening, at + 1)) {
            if (++containers > containerLimit)
                return false;
        }
    }
    std::uint64_t nodes = 0;
    for (auto at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '/')
            continue;
        if (++nodes > nodeLimit)
            return false;
    }
    return true;
}

// Big-endian unsigned of `width` bytes at `at`; no value past the end.
std::optional<std::uint64_t> readUnsigned(std::string_view bytes, std::uint64_t at, std::uint64_t width)
{
    if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The high half of an object's first byte.
namespace objectType {
constexpr unsigned data = 0x4;
constexpr unsigned asciiString = 0x5;
constexpr unsigned utf16String = 0x6;
constexpr unsigned array = 0xa;
constexpr unsigned orderedSet = 0xb;
constexpr unsigned set = 0xc;
constexpr unsigned dictionary = 0xd;
} // namespace objectType

bool isContainer(unsigned type)
{
    return type == objectType::array || type == objectType::orderedSet || type == objectType::set || type == objectType::dictionary;
}

struct BinaryLayout {
    std::string_view bytes;
    std::uint64_t end; // where the trailer begins
    std::uint64_t offsetSize;
    std::uint64_t referenceSize;
    std::uint64_t objectCount;
    std::uint64_t topObject;
    std::uint64_t tableOffset;
};

// An object's type, its element or byte count, and where its contents begin.
struct ObjectHead {
    unsigned type;
    std::uint64_t count;
    std::uint64_t contents;
};

std::optional<ObjectHead> objectHead(const BinaryLayout& layout, std::uint64_t index)
{
    auto offset = readUnsigned(layout.bytes, layout.tableOffset + index * layout.offsetSize, layout.offsetSize);
    if (!offset || *offset < 8 || *offset >= layout.end)
        return std::nullopt;
    auto marker = static_cast<unsigned char>(layout.bytes[*offset]);
    ObjectHead head {static_cast<unsigned>(marker >> 4), static_cast<std::uint64_t>(marker & 0x0f), *offset + 1};
    bool counted = head.type == objectType::data || head.type == objectType::asciiString || head.type == objectType::utf16String || isContainer(head.type);
    if (counted && head.count == 0x0f) {
        // A long count follows as an integer object of 2^n bytes.
        auto integerMarker = readUnsigned(layout.bytes, head.contents, 1);
        if (!integerMarker || (*integerMarker >> 4) != 0x1)
            return std::nullopt;
        auto width = std::uint64_t {1} << (*integerMarker & 0x0f);
        auto count = readUnsigned(layout.bytes, head.contents + 1, width);
        if (!count)
            return std::nullopt;
        head.count = *count;
        head.contents += 1 + width;
    }
    return head;
}

// Bytes the parser allocates for one copy of a leaf, beyond the node itself.
std::uint64_t payloadOf(const ObjectHead& head)
{
    // Clamped so that the sum cannot wrap; anything this large is refused.
    auto count = std::min(head.count, payloadLimit + 1);
    switch (head.type) {
    case objectType::data:
    case objectType::asciiString:
        return count;
    case objectType::utf16String:
        return 3 * count; // at most three UTF-8 bytes per unit
    default:
        return 16;
    }
}

// False for a string object that runs past the end or holds a NUL, which
// the parser would cut the string short at.
bool stringIsWhole(std::string_view bytes, const ObjectHead& head)
{
    std::uint64_t unit = head.type == objectType::asciiString ? 1 : head.type == objectType::utf16String ? 2 : 0;
    if (unit == 0)
        return true;
    if (head.count > (bytes.size() - head.contents) / unit)
        return false;
    auto text = bytes.substr(head.contents, head.count * unit);
    if (unit == 1)
        return text.find('\0') == std::string_view::npos;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        if (text[at] == '\0' && text[at + 1] == '\0')
            return false;
    }
    return true;
}

std::optional<BinaryLayout> binaryLayout(std::string_view bytes)
{
    constexpr std::uint64_t headerSize = 8;
    constexpr std::uint64_t trailerSize = 32;
    if (bytes.size() < headerSize + trailerSize)
        return std::nullopt;
    BinaryLayout layout {};
    layout.bytes = bytes;
    layout.end = bytes.size() - trailerSize;
    layout.offsetSize = *readUnsigned(bytes, layout.end + 6, 1);
    layout.referenceSize = *readUnsigned(bytes, layout.end + 7, 1);
    layout.objectCount = *readUnsigned(bytes, layout.end + 8, 8);
    layout.topObject = *readUnsigned(bytes, layout.end + 16, 8);
    layout.tableOffset = *readUnsigned(bytes, layout.end + 24, 8);
    if (layout.offsetSize < 1 || layout.offsetSize > 8 || layout.referenceSize < 1 || layout.referenceSize > 8)
        return std::nullopt;
    if (layout.objectCount == 0 || layout.topObject >= layout.objectCount || layout.tableOffset > layout.end)
        return std::nullopt;
    if (layout.objectCount > (layout.end - layout.tableOffset) / layout.offsetSize)
        return std::nullopt;
    return layout;
}

// Bounds what the parser will build from a binary list. While no container
// is referenced twice, containers form a tree and every reference becomes
// one node, so summing over all references, reachable or not, is an upper
// bound; a container referenced twice is refused outright.
bool binaryIsSafeToParse(std::string_view bytes)
{
    auto layout = binaryLayout(bytes);
    if (!layout)
        return false;
    auto top = objectHead(*layout, layout->topObject);
    if (!top)
        return false;

    std::vector<bool> containerReferenced(layout->objectCount);
    std::uint64_t containers = 0;
    std::uint64_t nodes = 1;
    std::uint64_t payload = payloadOf(*top);
    for (std::uint64_t index = 0; index < layout->objectCount; ++index) {
        auto head = objectHead(*layout, index);
        if (!head)
            return false;
        if (!isContainer(head->type)) {
            if (!stringIsWhole(bytes, *head))
                return false;
            continue;
        }
        if (++containers > containerLimit)
            return false;
        auto room = (bytes.size() - head->contents) / layout->referenceSize;
        if (head->count > room)
            return false;
        auto references = head->type == objectType::dictionary ? 2 * head->count : head->count;
        if (references > room)
            return false;
        for (std::uint64_t slot = 0; slot < references; ++slot) {
            auto reference = readUnsigned(bytes, head->contents + slot * layout->referenceSize, layout->referenceSize);
            if (!reference || *reference >= layout->objectCount)
                return false;
            auto target = objectHead(*layout, *reference);
            if (!target)
                return false;
            if (isContainer(target->type)) {
                if (containerReferenced[*reference])
                    return false;
                containerReferenced[*reference] = true;
            }
            payload += payloadOf(*target);
            if (++nodes > nodeLimit || payload > payloadLimit)
                return false;
        }
    }
    return true;
}

bool isSafeToParse(std::string_view bytes)
{
    // The parser takes this signature, and only this, for a binary list.
    if (bytes.starts_with("bplist00"))
        return binaryIsSafeToParse(bytes);
    return xmlIsSafeToParse(bytes);
}

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
// Freeing the root frees every node below it.
using PlistRoot = std::unique_ptr<void, PlistDeleter>;

} // namespace

std::optional<std::string> stringForKeyInPropertyList(std::string_view bytes, const char* key)
{
    // The parser takes a 32-bit length; a longer buffer would be cut short
    // silently and parsed as something it is not.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max() || key == nullptr)
        return std::nullopt;
    if (!isSafeToParse(bytes))
        return std::nullopt;

    plist_t parsed = nullptr;
    // Leaves `parsed` null when the bytes are not a property list.
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    PlistRoot root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;

    plist_t value = plist_dict_get_item(root.get(), key);
    if (!value || plist_get_node_type(value) != PLIST_STRING)
        return std::nullopt;

    // Taken with its length so that a NUL inside the value survives for the
    // caller to judge, instead of silently ending the string early.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    if (!text)
        return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace platform
