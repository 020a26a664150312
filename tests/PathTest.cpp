/*
 * Checks joining paths, taking them apart, removing extensions and comparing strings, byte by
 * byte. Most tests walk a table of inputs and expected results; the last one chains the operations
 * and derives its expectations from the inputs. String results and expectations both pass through
 * one escaping helper before they are compared, so a mismatch in an unprintable byte shows in the
 * failure message. The tables expect surplus separators to be tidied away, while high bytes,
 * newlines and embedded NULs count as ordinary parts of a name.
 */
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

using namespace platform;
using namespace std::string_view_literals;

namespace {

// Paths in failure messages with every unusual byte spelled out, so that a
// NUL, a newline or a stray high byte is visible.
std::string visible(std::string_view bytes)
{
    // The quotes make an empty string or a trailing space show up in a message.
    std::string out = "\"";
    // Unsigned, because a plain char may be negative: 0xff would then be widened to a negative int
    // and print as more than two hex digits.
    for (unsigned char c : bytes) {
        // Backslash and quote are escaped too, so a path holding the four characters \x0a cannot
        // look like one holding a newline.
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the backslash, the x, two hex digits and the terminating NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out + "\"";
}

struct OneArgumentCase {
    // A view carries its own length, so rows written with the sv suffix keep their NULs: "a\0/b"sv
    // is four bytes, where the bare literal would end after the a.
    std::string_view path;
    std::string_view expected;
};

void checkTable(String (*operation)(std::string_view), std::initializer_list<OneArgumentCase> table)
{
    for (const auto& row : table) {
        // All rows share one EXPECT line, so the trace is what tells which row failed.
        SCOPED_TRACE("path " + visible(row.path));
        EXPECT_EQ(visible(operation(row.path)), visible(row.expected));
    }
}

} // namespace

TEST(PathTest, AppendingComponentNamesItInsideTheBase)
{
    struct Case {
        std::string_view base;
        std::string_view component;
        std::string_view expected;
    };
    const Case table[] = {
        // A leading separator on the component does not make it absolute.
        {"/", "/Software/Install", "/Software/Install"},
        {"/media/stick", "/Software/Install", "/media/stick/Software/Install"},
        {"/media/stick/", "Software/Install/", "/media/stick/Software/Install"},
        {"/tmp/", "x", "/tmp/x"},
        {"", "x", "x"},
        {"", "/x", "/x"},
        {"a", "", "a"},
        {"/", "", "/"},
        {"", "", ""},
        {"a//b", "c//d", "a/b/c/d"},
        {"//", "//", "/"},
        // Dots are names like any other here; nothing is resolved.
        {".", "..", "./.."},
        {"/My Disk", "Some App.app", "/My Disk/Some App.app"},
        {"line\nbreak", "x", "line\nbreak/x"},
        {"\xff\xfe", "\x80", "\xff\xfe/\x80"},
        {"a\0b"sv, "c\0"sv, "a\0b/c\0"sv},
    };
    for (const auto& row : table) {
        SCOPED_TRACE("base " + visible(row.base) + " component " + visible(row.component));
        EXPECT_EQ(visible(stringByAppendingPathComponent(row.base, row.component)), visible(row.expected));
    }
}

TEST(PathTest, DeletingLastComponentLeavesTheParent)
{
    // A trailing separator does not count as a component: "/tmp/lock/" loses "lock" and gives
    // "/tmp". An absolute path stops at "/", while a lone relative name has no parent and gives
    // the empty string.
    checkTable(stringByDeletingLastPathComponent,
        {
            {"/tmp/scratch.tiff", "/tmp"},
            {"/tmp/lock/", "/tmp"},
            {"/tmp/", "/"},
            {"/tmp", "/"},
            {"/", "/"},
            {"//", "/"},
            {"//a", "/"},
            {"scratch.tiff", ""},
            {"a/", ""},
            {"", ""},
            {"a//b//", "a"},
            {"a//b//c", "a/b"},
            {"/My Disk/Some App.app", "/My Disk"},
            {"line\nbreak/x", "line\nbreak"},
            {"\xff/\xfe", "\xff"},
            {"a\0/b"sv, "a\0"sv},
        });
}

TEST(PathTest, LastComponentIsTheFinalName)
{
    // Trailing separators are skipped before the name is taken, so "scratch///" gives "scratch".
    // The root is its own last component.
    checkTable(lastPathComponent,
        {
            {"/tmp/scratch.tiff", "scratch.tiff"},
            {"/tmp/", "tmp"},
            {"scratch///", "scratch"},
            {"scratch", "scratch"},
            {"/", "/"},
            {"//", "/"},
            {"", ""},
            {"/My Disk/Some App.app/", "Some App.app"},
            {"x/line\nbreak", "line\nbreak"},
            {"\xff\xfe/\x80", "\x80"},
            {"a/b\0c"sv, "b\0c"sv},
        });
}

TEST(PathTest, DeletingExtensionTouchesOnlyTheLastName)
{
    // Just the last dot of the last name counts: "x.tar.gz" keeps ".tar", and "a.b/c" is unchanged
    // because its dot is in the folder. A name's leading dot starts no extension, so ".tiff" stays
    // whole, as do "." and "..".
    checkTable(stringByDeletingPathExtension,
        {
            {"/tmp/scratch.tiff", "/tmp/scratch"},
            {"/tmp/", "/tmp"},
            {"scratch.bundle/", "scratch"},
            {"scratch..tiff", "scratch."},
            {"scratch.", "scratch"},
            {"x.tar.gz", "x.tar"},
            {".tiff", ".tiff"},
            {"/tmp/.tiff", "/tmp/.tiff"},
            {"/", "/"},
            {"", ""},
            {"a.b/c", "a.b/c"},
            {"a.b/c.d", "a.b/c"},
            {".", "."},
            {"a/..", "a/.."},
            {"Oberlune.app", "Oberlune"},
            {"/My Disk/Some App.app", "/My Disk/Some App"},
            {"\xff.\xfe", "\xff"},
            {"a.b\0c"sv, "a"},
        });
}

TEST(PathTest, EqualityIsExactBytesAndFalseForNoValue)
{
    struct Case {
        // Having no value differs from being empty: nullopt is unequal even to "", whereas
        // String() equals it.
        std::optional<String> receiver;
        std::string_view other;
        bool expected;
    };
    const Case table[] = {
        {std::nullopt, "", false},
        {std::nullopt, "Oberlune", false},
        {String(), "", true},
        {String("Oberlune"), "Oberlune", true},
        {String("Oberlune"), "oberlune", false},
        {String("Oberlune"), "Oberlune ", false},
        {String("\xff\xfe"), "\xff\xfe", true},
        {String("a\0b"sv), "a\0c"sv, false},
        {String("a\0b"sv), "a", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE("receiver " + (row.receiver ? visible(*row.receiver) : "none") + " other " + visible(row.other));
        EXPECT_EQ(isEqualToString(row.receiver, row.other), row.expected);
    }
}

// The operations must agree with one another, whatever shape the base has.
TEST(PathTest, OperationsUndoAppending)
{
    // The bases mix empty, root, doubled and trailing separators. The components are non-empty and
    // hold no separator, as otherwise lastPathComponent could not return them unchanged.
    const std::string_view bases[] = {"", "/", "//", "/media/stick", "/media/stick/", "a//b/", ".", "My Disk", "\xff\xfe", "a\0b"sv};
    const std::string_view components[] = {"x", "Some App.app", ".hidden", "line\nbreak", "\xff\xfe", "c\0d"sv};
    for (auto base : bases) {
        for (auto component : components) {
            SCOPED_TRACE("base " + visible(base) + " component " + visible(component));
            auto appended = stringByAppendingPathComponent(base, component);
            // Appending nothing just tidies the base, which is the most that undoing can restore:
            // "a//b/" with "x" becomes "a/b/x", and deleting the last component leaves "a/b", not
            // the original spelling.
            auto tidiedBase = stringByAppendingPathComponent(base, "");
            EXPECT_EQ(visible(lastPathComponent(appended)), visible(component));
            EXPECT_EQ(visible(stringByDeletingLastPathComponent(appended)), visible(tidiedBase));
            // Built through std::string so that a NUL in the component survives. For ".hidden" the
            // name becomes ".hidden.ext", and removing the extension must stop at the second dot.
            auto withExtension = stringByAppendingPathComponent(base, std::string(component) + ".ext");
            EXPECT_EQ(visible(stringByDeletingPathExtension(withExtension)), visible(appended));
        }
    }
}
