/*
 * Checks how an application folder is mapped to the program to run. It starts with the property
 * list reader, which is fed XML and binary lists built in memory, both well-formed and hostile. It
 * then builds bundle folders on disk and compares the executable path Bundle reports with the one
 * expected, which is either the name from Info.plist or the folder's own name as a fallback.
 * BundleTest holds the scratch folder and the helpers that fill it, and the table-driven cases
 * receive that fixture and build their layout before the lookup runs. The last test copies a
 * helper program to various places and runs it there, because the main bundle depends on where the
 * running executable lies.
 */
#include "platform/Bundle.h"
#include "platform/posix/PropertyList.h"

#include "helpers/PipedProcess.h"
#include "helpers/TempDir.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace std::string_literals;
using helpers::makeFolders;
using helpers::TempDir;
using helpers::writeFile;

namespace {

// The XML samples spell this key out in their own text, so a change here has to be made there too.
constexpr const char* executableKey = "CFBundleExecutable";

// The body goes in as raw markup, with no escaping. Some tests split the result at the first
// "</dict>", which is the closing tag of the outer dictionary only while the body holds no
// dictionary of its own.
std::string xmlPlist(const std::string& dictionaryBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
        + dictionaryBody + "</dict>\n</plist>\n";
}

// The name is not escaped, so a caller can pass "Run &amp; Go" as markup, and a NUL inside it
// survives because std::string joins by length. The text before the name of the second key takes
// 243 bytes, so the tests that keep the first 250 cut inside "CFBundleExecutable", before any
// value is seen.
std::string xmlNaming(const std::string& executable)
{
    return xmlPlist("\t<key>CFBundleIdentifier</key>\n\t<string>com.example.tool</string>\n"
                    "\t<key>CFBundleExecutable</key>\n\t<string>"
        + executable + "</string>\n");
}

// The binary form of `dictionary`, written by the library itself as a build
// tool would; takes the dictionary and frees it.
std::string binaryOf(plist_t dictionary)
{
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(dictionary, &data, &length);
    // Copied by length, since binary data contains zero bytes, and before the library's buffer is
    // freed below.
    std::string bytes(data, length);
    plist_to_bin_free(data);
    plist_free(dictionary);
    return bytes;
}

// The dictionary takes over the string nodes set in it, so the one plist_free in binaryOf releases
// them as well.
std::string binaryNaming(const std::string& executable)
{
    plist_t dictionary = plist_new_dict();
    plist_dict_set_item(dictionary, "CFBundleIdentifier", plist_new_string("com.example.tool"));
    plist_dict_set_item(dictionary, executableKey, plist_new_string(executable.c_str()));
    return binaryOf(dictionary);
}

// Writes the lowest `width` bytes of the value, highest first: 0x1234 with width 2 gives 0x12,
// then 0x34. Bytes above the width are dropped silently, so the caller must choose a width that
// holds the value; 8 is the most the shift allows.
void appendBigEndian(std::string& out, std::uint64_t value, unsigned width)
{
    for (unsigned i = width; i-- > 0;)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Binary property lists put together object by object, for shapes no
// writer produces: NUL bytes in strings, shared and deeply nested
// containers. References are numbers, so an object may name one added
// later.
class HandMadeBinaryPlist {
public:
    // The size is in bytes and bounds how many objects can be referred to: 1 reaches object 255,
    // so the builders with hundreds of thousands of arrays pass 4.
    explicit HandMadeBinaryPlist(unsigned referenceSize = 1)
        : _referenceSize(referenceSize)
    {
    }

    std::uint64_t string(std::string_view text) { return add(counted(0x5, text.size()) + std::string(text)); }

    // The count is in UTF-16 units, not characters: "Rün " followed by the rocket is four units
    // plus a surrogate pair, so it is counted as 6 and takes 12 bytes.
    std::uint64_t utf16String(std::u16string_view text)
    {
        std::string object = counted(0x6, text.size());
        for (auto unit : text)
            appendBigEndian(object, unit, 2);
        return add(object);
    }

    std::uint64_t array(const std::vector<std::uint64_t>& elements)
    {
        std::string object = counted(0xa, elements.size());
        for (auto element : elements)
            appendBigEndian(object, element, _referenceSize);
        return add(object);
    }

    // The references to the keys come first as one run, then those to the values in the same
    // order, which is why the entries are walked twice.
    std::uint64_t dictionary(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries)
    {
        std::string object = counted(0xd, entries.size());
        for (const auto& entry : entries)
            appendBigEndian(object, entry.first, _referenceSize);
        for (const auto& entry : entries)
            appendBigEndian(object, entry.second, _referenceSize);
        return add(object);
    }

    // The number the next added object will get. Taken before a chain is built, it lets an array
    // refer to a successor that does not exist yet.
    std::uint64_t next() const { return _objects.size(); }

    // Joins the pieces in file order: signature, objects, table of their offsets, and a trailer
    // saying how wide the numbers are and where the table starts. The first object lies at offset
    // 8, right after the signature. Nothing is checked, so a reference to an object that was not
    // added is written as it is.
    std::string bytes(std::uint64_t top) const
    {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const auto& object : _objects) {
            offsets.push_back(out.size());
            out += object;
        }
        auto table = out.size();
        // Four bytes per offset, matching the 4 pushed into the trailer below; the two must change
        // together.
        for (auto offset : offsets)
            appendBigEndian(out, offset, 4);
        out.append(6, '\0');
        out.push_back(4);
        out.push_back(static_cast<char>(_referenceSize));
        appendBigEndian(out, _objects.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, table, 8);
        return out;
    }

private:
    // An object's number is its position in the list, so objects may be appended but not removed
    // or reordered once a number has been handed out.
    std::uint64_t add(std::string object)
    {
        _objects.push_back(std::move(object));
        return _objects.size() - 1;
    }

    // Builds the head of an object from its type and count. Counts up to 14 fit the low half of
    // the first byte, so the six bytes of "Run Me" give 0x56. The value 15 there means that the
    // count follows, so 15 itself already needs the long form: the 18 letters of
    // "CFBundleExecutable" give 0x5f, 0x13 and then 18 in eight bytes.
    static std::string counted(unsigned type, std::uint64_t count)
    {
        std::string head;
        if (count < 15) {
            head.push_back(static_cast<char>(type << 4 | count));
        } else {
            head.push_back(static_cast<char>(type << 4 | 0xf));
            head.push_back(static_cast<char>(0x13)); // an 8-byte integer follows
            appendBigEndian(head, count, 8);
        }
        return head;
    }

    unsigned _referenceSize;
    // Finished encodings in order of their numbers; the offsets are worked out when bytes() runs.
    std::vector<std::string> _objects;
};

// A top-level dictionary naming the executable by the string object `name`,
// plus `extra` under another key.
std::string handMadeNaming(HandMadeBinaryPlist& plist, std::uint64_t name, std::optional<std::uint64_t> extra = std::nullopt)
{
    // The key strings and the dictionary are added after whatever the builder already holds, so
    // the numbers passed in stay valid, and the dictionary's own number becomes the top object.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    auto key = plist.string(executableKey);
    entries.emplace_back(key, name);
    if (extra)
        entries.emplace_back(plist.string("Extra"), *extra);
    return plist.bytes(plist.dictionary(entries));
}

// Takes a view so that a std::string with a NUL inside keeps its full length; a plain literal
// would already be cut at the NUL when it is converted.
std::string handMadeNaming(HandMadeBinaryPlist& plist, std::string_view name, std::optional<std::uint64_t> extra = std::nullopt)
{
    return handMadeNaming(plist, plist.string(name), extra);
}

} // namespace

TEST(PropertyListTest, FindsOnlyAStringAtTheTopLevel)
{
    // A builder keeps the objects added to it, so the rows made by hand have one each; sharing one
    // would carry the strings of earlier rows into later lists.
    HandMadeBinaryPlist plain;
    HandMadeBinaryPlist wide;
    HandMadeBinaryPlist withNul;
    HandMadeBinaryPlist wideWithNul;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> expected;
    };
    const Case table[] = {
        {"xml", xmlNaming("Run Me"), "Run Me"},
        {"xml with entities", xmlNaming("Run &amp; Go"), "Run & Go"},
        {"binary from the library", binaryNaming("Run Me"), "Run Me"},
        {"binary by hand", handMadeNaming(plain, "Run Me"), "Run Me"},
        {"binary, UTF-16 by the library", binaryNaming("R\u00fcn M\u00e9"), "R\u00fcn M\u00e9"},
        {"binary, UTF-16 by hand", handMadeNaming(wide, wide.utf16String(u"R\u00fcn \U0001F680")), "R\u00fcn \U0001F680"},
        // The parser would end these strings at the NUL and answer "Run".
        {"binary with a NUL in the string", handMadeNaming(withNul, "Run\0Me"s), std::nullopt},
        {"binary with a NUL in the UTF-16 string", handMadeNaming(wideWithNul, wideWithNul.utf16String(u"Run\0Me"s)), std::nullopt},
        {"xml with a NUL in the string", xmlNaming("Run\0Me"s), std::nullopt},
        {"key absent", xmlPlist("<key>CFBundleName</key><string>Run Me</string>"), std::nullopt},
        {"integer under the key", xmlPlist("<key>CFBundleExecutable</key><integer>7</integer>"), std::nullopt},
        {"array under the key", xmlPlist("<key>CFBundleExecutable</key><array><string>Run Me</string></array>"), std::nullopt},
        {"key one level down", xmlPlist("<key>Inner</key><dict><key>CFBundleExecutable</key><string>Run Me</string></dict>"),
            std::nullopt},
        {"top level is an array", "<plist><array><string>CFBundleExecutable</string><string>Run Me</string></array></plist>",
            std::nullopt},
        {"top level is a string", "<plist><string>Run Me</string></plist>", std::nullopt},
        {"truncated xml", xmlNaming("Run Me").substr(0, 250), std::nullopt},
        {"binary signature, then junk", "bplist00 this is not a property list at all, honestly", std::nullopt},
        {"text", "CFBundleExecutable = Run Me", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(stringForKeyInPropertyList(row.bytes, executableKey), row.expected);
    }
    // A null key is answered with no value, even though the list itself is good.
    EXPECT_EQ(stringForKeyInPropertyList(xmlNaming("Run Me"), nullptr), std::nullopt);
}

// Every cut of a good list either fails cleanly or still gives the right
// answer; a fault here shows as a crash or a sanitizer report.
TEST(PropertyListTest, EveryTruncationFailsCleanly)
{
    for (const auto& whole : {xmlNaming("Run Me"), binaryNaming("Run Me")}) {
        // The uncut list is left out. Losing just the final newline of the XML still leaves a
        // complete list, which is why a found value is allowed as long as it is the right one.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            // The view ends at the cut with no NUL there, and the rest of the list still lies
            // behind it, so the reader has to go by the length it is given.
            auto found = stringForKeyInPropertyList(std::string_view(whole).substr(0, length), executableKey);
            if (found) {
                EXPECT_EQ(*found, "Run Me") << "cut at " << length;
            }
        }
    }
}

// Shapes that make the parser use unbounded stack or memory are refused
// whole, even though the key sits plainly at the top. Without the check
// these crash, or take seconds and hundreds of megabytes.
TEST(PropertyListTest, RefusesShapesThatWouldExhaustTheParser)
{
    struct Case {
        const char* what;
        // A function rather than the bytes, so that a list of many megabytes exists only while its
        // own row is being tested.
        std::function<std::string()> bytes;
    };
    const Case table[] = {
        {"deeply nested xml",
            [] {
                // Both tags together take 15 bytes, so 300000 levels make about 4.5 million bytes.
                // That is well below the 16 MiB allowed for an Info.plist, so a limit on size
                // alone would let this through.
                std::string deep;
                for (int i = 0; i < 300000; ++i)
                    deep += "<array>";
                for (int i = 0; i < 300000; ++i)
                    deep += "</array>";
                return xmlPlist("<key>CFBundleExecutable</key><string>Run Me</string><key>Deep</key>" + deep);
            }},
        {"deeply nested binary",
            [] {
                HandMadeBinaryPlist plist(4);
                constexpr std::uint64_t depth = 200000;
                auto first = plist.next();
                // Array 0 refers to 1, 1 to 2, and so on up to 199998, which refers to 199999.
                // That last one is the empty array added after the loop, so the chain ends without
                // a dangling reference.
                for (std::uint64_t level = 0; level + 1 < depth; ++level)
                    plist.array({first + level + 1});
                plist.array({});
                return handMadeNaming(plist, "Run Me", first);
            }},
        {"binary containers shared level after level",
            [] {
                // Each array holds the next one twice: 2^21 nodes once expanded.
                HandMadeBinaryPlist plist(4);
                // The level numbered k is reached 2^k times although it is stored once, so the 21
                // arrays take less than 200 bytes in the list. Neither the size of the input nor
                // its depth gives the cost away.
                constexpr std::uint64_t levels = 21;
                auto first = plist.next();
                for (std::uint64_t level = 0; level + 1 < levels; ++level)
                    plist.array({first + level + 1, first + level + 1});
                plist.array({});
                return handMadeNaming(plist, "Run Me", first);
            }},
        {"xml of millions of tiny nodes under the size limit",
            [] {
                // 2.4 million of them: a quarter of a gigabyte once parsed.
                constexpr std::size_t size = 16 * 1024 * 1024;
                auto head = xmlPlist("<key>CFBundleExecutable</key><string>Run Me</string><key>Many</key><array>");
                // The tail has to be taken before the head is cut on the next line, as the closing
                // tags come from the head. Rejoined around the elements, the two form a
                // well-formed list.
                auto tail = "</array>" + head.substr(head.find("</dict>"));
                head.resize(head.find("</dict>"));
                std::string many;
                many.reserve(size);
                // 7 is the length of "<true/>". The loop stops when another one would pass 16 MiB,
                // so the list ends at most six bytes short of it.
                while (head.size() + many.size() + tail.size() + 7 <= size)
                    many += "<true/>";
                return head + many + tail;
            }},
        {"one large binary string referenced many times",
            [] {
                HandMadeBinaryPlist plist(4);
                auto large = plist.string(std::string(1 << 20, 'x'));
                // The list holds the 1 MiB string once plus 200 references of four bytes, yet a
                // parser that copies the string for each reference would need about 200 MiB.
                auto many = plist.array(std::vector<std::uint64_t>(200, large));
                return handMadeNaming(plist, "Run Me", many);
            }},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(stringForKeyInPropertyList(row.bytes(), executableKey), std::nullopt);
    }
}

// The limits above must leave room for what real bundles hold.
TEST(PropertyListTest, AcceptsOrdinaryNestingAndSharedStrings)
{
    std::string nested;
    for (int i = 0; i < 100; ++i)
        nested += "<array>";
    for (int i = 0; i < 100; ++i)
        nested += "</array>";
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "<key>Type" + std::to_string(i) + "</key><dict><key>Role</key><string>Viewer</string></dict>";
    // The wanted key comes last, so the reader has to get past the nesting and the thousand small
    // dictionaries before it finds the answer.
    EXPECT_EQ(stringForKeyInPropertyList(xmlPlist("<key>Nested</key>" + nested + many + "<key>CFBundleExecutable</key><string>Run Me</string>"), executableKey),
        "Run Me");

    // Equal strings are written once and referenced from every place.
    plist_t dictionary = plist_new_dict();
    // With the executable's name this makes 1001 references to one short string: sharing by itself
    // must not be refused, only sharing that grows too large.
    for (int i = 0; i < 1000; ++i)
        plist_dict_set_item(dictionary, ("Alias" + std::to_string(i)).c_str(), plist_new_string("Run Me"));
    plist_dict_set_item(dictionary, executableKey, plist_new_string("Run Me"));
    EXPECT_EQ(stringForKeyInPropertyList(binaryOf(dictionary), executableKey), "Run Me");
}

namespace {

// A bundle "My Tool.app" in a scratch folder, so that the fallback name
// "My Tool" has a space in it.
class BundleTest : public ::testing::Test {
public:
    std::string bundlePath() const { return temp / "My Tool.app"; }
    std::string contents() const { return bundlePath() + "/Contents"; }
    std::string macos() const { return contents() + "/MacOS"; }
    void info(std::string_view bytes) const
    {
        makeFolders(contents());
        writeFile(contents() + "/Info.plist", bytes);
    }
    // Only the MacOS folder is made here. A case whose name contains a slash, such as "sub/Run
    // Me", makes the inner folder itself first.
    void executable(const std::string& name, mode_t mode = 0755) const
    {
        makeFolders(macos());
        writeFile(macos() + "/" + name, "#!/bin/sh\n", mode);
    }
    // A bundle that cannot be opened is reported as a failure besides returning no value;
    // otherwise the cases that expect no executable would pass for the wrong reason.
    std::optional<std::string> lookUp() const
    {
        auto bundle = Bundle::bundleWithPath(bundlePath());
        if (!bundle) {
            ADD_FAILURE() << "no bundle at " << bundlePath();
            return std::nullopt;
        }
        return bundle->executablePath();
    }
    std::optional<std::string> inBundle(const std::string& relative) const { return bundlePath() + "/" + relative; }

    // Public, like the helpers above, because the build functions of the cases are plain lambdas
    // that get the fixture from outside. googletest creates a new fixture for each test, so every
    // case starts with its own TempDir.
    TempDir temp;
};

struct ExecutableCase {
    // Also serves as the test's name in googletest, so it must be unique and made of letters,
    // digits or underscores.
    const char* what;
    std::function<void(BundleTest&)> build;
    std::optional<std::string> expected; // relative to the bundle
};

// googletest finds this through the argument's namespace, so it must stay beside ExecutableCase;
// without it a failing case is shown as raw bytes.
void PrintTo(const ExecutableCase& row, std::ostream* out)
{
    *out << row.what;
}

// The layout under test is built by the case itself; both the named and
// the fallback executable exist wherever that tells the two answers apart.
const ExecutableCase executableCases[] = {
    {"XmlPlist", [](BundleTest& t) { t.info(xmlNaming("Run Me")); t.executable("Run Me"); t.executable("My Tool"); },
        "Contents/MacOS/Run Me"},
    {"BinaryPlist", [](BundleTest& t) { t.info(binaryNaming("Run Me")); t.executable("Run Me"); t.executable("My Tool"); },
        "Contents/MacOS/Run Me"},
    {"NoPlist", [](BundleTest& t) { t.executable("My Tool"); }, "Contents/MacOS/My Tool"},
    {"PlistWithoutKey",
        [](BundleTest& t) { t.info(xmlPlist("<key>CFBundleName</key><string>Run Me</string>")); t.executable("Run Me"); t.executable("My Tool"); },
        "Contents/MacOS/My Tool"},
    {"KeyOfWrongType",
        [](BundleTest& t) { t.info(xmlPlist("<key>CFBundleExecutable</key><array><string>Run Me</string></array>")); t.executable("Run Me"); t.executable("My Tool"); },
        "Contents/MacOS/My Tool"},
    {"MalformedPlist",
        [](BundleTest& t) { t.info(xmlNaming("Run Me").substr(0, 250)); t.executable("Run Me"); t.executable("My Tool"); },
        "Contents/MacOS/My Tool"},
    {"PlistIsAFolder", [](BundleTest& t) { makeFolders(t.contents() + "/Info.plist"); t.executable("My Tool"); },
        "Contents/MacOS/My Tool"},
    // The name comes from the medium and may only pick a file in MacOS.
    {"NameClimbsOut", [](BundleTest& t) { t.info(xmlNaming("../escape")); t.executable("My Tool"); writeFile(t.contents() + "/escape", "", 0755); },
        "Contents/MacOS/My Tool"},
    {"NameWithSlash",
        [](BundleTest& t) { t.info(xmlNaming("sub/Run Me")); t.executable("My Tool"); makeFolders(t.macos() + "/sub"); t.executable("sub/Run Me"); },
        "Contents/MacOS/My Tool"},
    {"AbsoluteName",
        [](BundleTest& t) { t.info(xmlNaming("/bin/sh")); t.executable("My Tool"); makeFolders(t.macos() + "/bin"); t.executable("bin/sh"); },
        "Contents/MacOS/My Tool"},
    {"EmptyName", [](BundleTest& t) { t.info(xmlNaming("")); t.executable("My Tool"); }, "Contents/MacOS/My Tool"},
    {"DotName", [](BundleTest& t) { t.info(xmlNaming(".")); t.executable("My Tool"); }, "Contents/MacOS/My Tool"},
    {"DotDotName", [](BundleTest& t) { t.info(xmlNaming("..")); t.executable("My Tool"); }, "Contents/MacOS/My Tool"},
    {"NameWithNul",
        [](BundleTest& t) {
            HandMadeBinaryPlist plist;
            t.info(handMadeNaming(plist, "Run\0Me"s));
            // This is the file a reader that stops at the NUL would find, so such a mistake gives
            // "Run" and not the expected fallback.
            t.executable("Run");
            t.executable("My Tool");
        },
        "Contents/MacOS/My Tool"},
    // A name the plist gives is final: its file missing means nothing to run.
    {"NamedExecutableMissing", [](BundleTest& t) { t.info(xmlNaming("Gone")); t.executable("My Tool"); }, std::nullopt},
    {"NothingInMacOS", [](BundleTest& t) { makeFolders(t.macos()); }, std::nullopt},
    {"ExecutableIsAFolder", [](BundleTest& t) { makeFolders(t.macos() + "/My Tool"); }, std::nullopt},
    {"NoContents", [](BundleTest& t) { makeFolders(t.bundlePath()); }, std::nullopt},
    {"SymlinkedExecutable",
        [](BundleTest& t) {
            makeFolders(t.macos());
            // The target lies outside the bundle under another name. The expected answer is the
            // path of the link, so a lookup that resolved it would fail here.
            writeFile(t.temp / "real tool", "#!/bin/sh\n", 0755);
            std::filesystem::create_symlink(t.temp / "real tool", t.macos() + "/My Tool");
        },
        "Contents/MacOS/My Tool"},
    {"DanglingSymlink",
        [](BundleTest& t) { makeFolders(t.macos()); std::filesystem::create_symlink(t.temp / "nowhere", t.macos() + "/My Tool"); },
        std::nullopt},
    {"SymlinkToAFolder",
        [](BundleTest& t) { makeFolders(t.macos()); std::filesystem::create_symlink(t.temp.path(), t.macos() + "/My Tool"); },
        std::nullopt},
    // Whether it may run is for the launch to find out.
    {"NotRunnable", [](BundleTest& t) { t.executable("My Tool", 0644); }, "Contents/MacOS/My Tool"},
};

class ExecutablePathTest : public BundleTest, public ::testing::WithParamInterface<ExecutableCase> {
};

} // namespace

TEST_P(ExecutablePathTest, FindsTheMainExecutable)
{
    // The layout has to exist before the lookup below, which reads it from disk.
    GetParam().build(*this);
    auto expected = GetParam().expected ? inBundle(*GetParam().expected) : std::nullopt;
    EXPECT_EQ(lookUp(), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExecutablePathTest, ::testing::ValuesIn(executableCases),
    [](const ::testing::TestParamInfo<ExecutableCase>& info) { return std::string(info.param.what); });

TEST_F(BundleTest, FallbackNameIsTheBundleNameLessItsExtension)
{
    struct Case {
        std::string folder;
        std::string name;
    };
    // Only the last extension goes, so "Tool.v2.app" becomes "Tool.v2", and a leading dot does not
    // start an extension, so ".app" stays whole. The last row is not valid UTF-8: names are bytes
    // and must come through unchanged.
    const Case table[] = {
        {"Tool.app", "Tool"},
        {"Tool", "Tool"},
        {"Tool.v2.app", "Tool.v2"},
        {".app", ".app"},
        {"Disk Tool.bundle", "Disk Tool"},
        {"\xff\xfe.app", "\xff\xfe"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.folder);
        auto folder = temp / row.folder;
        makeFolders(folder + "/Contents/MacOS");
        writeFile(folder + "/Contents/MacOS/" + row.name, "", 0755);
        auto bundle = Bundle::bundleWithPath(folder);
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->executablePath(), folder + "/Contents/MacOS/" + row.name);
        // A trailing separator on the bundle path changes nothing.
        auto slashed = Bundle::bundleWithPath(folder + "/");
        ASSERT_TRUE(slashed);
        EXPECT_EQ(slashed->executablePath(), folder + "/Contents/MacOS/" + row.name);
    }
}

TEST_F(BundleTest, InfoPlistIsReadUpToSixteenMebibytes)
{
    executable("Big");
    executable("My Tool");
    constexpr std::size_t limit = 16 * 1024 * 1024;
    for (auto size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        // Valid all through: the padding is white space inside the dictionary.
        auto head = xmlPlist("<key>CFBundleExecutable</key><string>Big</string>");
        auto tail = head.substr(head.find("</dict>"));
        head.resize(head.size() - tail.size());
        auto padded = head + std::string(size - head.size() - tail.size(), ' ') + tail;
        ASSERT_EQ(padded.size(), size);
        // Shows that the reader itself accepts both sizes. The different answers below therefore
        // come from the limit on reading the file and not from the padding.
        ASSERT_EQ(stringForKeyInPropertyList(padded, executableKey), "Big");
        info(padded);
        // One byte over the limit and the list is passed over as a whole, which leaves the name of
        // the bundle's folder.
        EXPECT_EQ(lookUp(), inBundle(size <= limit ? "Contents/MacOS/Big" : "Contents/MacOS/My Tool"));
    }
}

TEST_F(BundleTest, InfoPlistThatIsAFifoIsPassedOverWithoutWaiting)
{
    executable("Run Me");
    executable("My Tool");
    auto fifo = contents() + "/Info.plist";
    // The Contents folder exists by now because executable() made MacOS inside it; mkfifo makes no
    // folders.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    // A lookup that waits for a writer is let go after a while, so that the
    // fault fails the test instead of hanging it.
    auto lookup = std::async(std::launch::async, [this] { return lookUp(); });
    if (lookup.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the lookup waited for someone to write the FIFO";
        // Opening the write end lets a blocked open for reading proceed, and closing it again
        // gives that reader an end of file. O_NONBLOCK makes this open fail at once when nobody is
        // reading, so the test cannot get stuck here itself.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    // Comes after the release above, since get() waits for the lookup to end without any deadline.
    auto found = lookup.get();
    EXPECT_EQ(found, inBundle("Contents/MacOS/My Tool"));
}

TEST_F(BundleTest, BundleWithPathNeedsAFolder)
{
    makeFolders(bundlePath());
    writeFile(temp / "plain", "");
    std::filesystem::create_symlink(bundlePath(), temp / "link.app");
    std::filesystem::create_symlink(temp / "nowhere", temp / "dangling.app");
    struct Case {
        std::string path;
        bool isBundle;
    };
    // A link counts as what it leads to, so one to a folder is a bundle, while a dangling one is
    // refused like a missing path.
    const Case table[] = {
        {bundlePath(), true},
        {temp / "link.app", true},
        {temp / "plain", false},
        {temp / "missing", false},
        {temp / "dangling.app", false},
        {"", false},
        // The system would stop reading at the NUL and find the folder.
        {bundlePath() + "\0.junk"s, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.path);
        auto bundle = Bundle::bundleWithPath(row.path);
        ASSERT_EQ(bundle != nullptr, row.isBundle);
        if (bundle) {
            EXPECT_EQ(bundle->bundlePath(), row.path); // as given, links not resolved
        }
    }
}

// A bundle object whose path is no folder, as for a bare executable's own
// bundle, has nothing to run.
TEST_F(BundleTest, NoExecutableWhenTheBundleIsNotAFolder)
{
    writeFile(temp / "bare", "#!/bin/sh\n", 0755);
    // Constructed directly, because bundleWithPath gives no bundle for paths like these.
    EXPECT_EQ(Bundle(temp / "bare").executablePath(), std::nullopt);
    EXPECT_EQ(Bundle(temp / "gone.app").executablePath(), std::nullopt);
}

namespace {

// Runs `path` and returns what it wrote to stdout, or no value when it did
// not exit cleanly within the deadline.
std::optional<std::string> outputOf(const std::string& path)
{
    auto run = helpers::runToEnd(path, { .pipeOutput = true }, std::chrono::seconds(30));
    // A missed deadline is reported here by name; a bad exit only yields no value, which then
    // fails the caller's comparison.
    if (!run.status)
        ADD_FAILURE() << path << " did not finish in time";
    if (!helpers::exitedWith(run.status, 0))
        return std::nullopt;
    return run.output;
}

} // namespace

TEST(MainBundleTest, ComesFromWhereTheExecutableReallyIs)
{
    struct Case {
        // Must differ from row to row, as copy_file refuses to overwrite a file and the rows share
        // one scratch folder.
        const char* copyAt; // the program itself
        const char* linkAt; // run through a symbolic link here, if any
        const char* expected; // relative to the scratch folder
    };
    const Case table[] = {
        {"X.app/Contents/MacOS/whatever", nullptr, "X.app"},
        {"bare", nullptr, "bare"},
        {"Some Disk/My App.app/Contents/MacOS/run me", nullptr, "Some Disk/My App.app"},
        {"No Extension/Contents/MacOS/tool", nullptr, "No Extension"},
        // Both folder names must match exactly.
        {"Y.app/Contents/Helpers/tool", nullptr, "Y.app/Contents/Helpers/tool"},
        {"Y.app/contents/MacOS/tool", nullptr, "Y.app/contents/MacOS/tool"},
        {"Y.app/MacOS/tool", nullptr, "Y.app/MacOS/tool"},
        // Where the link sits means nothing; where the file is decides.
        {"Z.app/Contents/MacOS/whatever", "elsewhere/link", "Z.app"},
        {"plain", "W.app/Contents/MacOS/link", "plain"},
    };
    TempDir temp;
    const std::string program = SUPPORT_DIR "/print_main_bundle";
    for (const auto& row : table) {
        SCOPED_TRACE(row.copyAt);
        auto copy = temp / row.copyAt;
        makeFolders(std::filesystem::path(copy).parent_path());
        // A real copy and not a link, since the location of the file itself is what decides the
        // answer.
        std::filesystem::copy_file(program, copy);
        std::filesystem::permissions(copy, static_cast<std::filesystem::perms>(0755));
        auto run = copy;
        if (row.linkAt) {
            run = temp / row.linkAt;
            makeFolders(std::filesystem::path(run).parent_path());
            std::filesystem::create_symlink(copy, run);
        }
        // When the two folders above the program are not Contents and MacOS, the program's own
        // path is expected, as for "bare". The output is compared whole, so even a newline after
        // the path would fail.
        EXPECT_EQ(outputOf(run), temp / row.expected);
    }
}
