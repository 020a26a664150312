// Window properties as other X clients set them: each reply is built the way
// the connection library hands it over (a 32-byte header, then exactly
// `length` words), with every header field the fuzzer's to choose, so the
// header may claim more or other than what follows. The decoded facts then
// go through what the launcher asks of them: grouping, the launch name and
// the identifier match.

#include "fuzz/Require.h"
#include "platform/x11/WindowFacts.h"
#include "platform/x11/XProperties.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::x11;

namespace {

// A reply in a buffer of its own, as long as its length field says and not a
// byte longer, so that reading past it is caught.
class Reply {
public:
    explicit Reply(FuzzedDataProvider& input)
    {
        static constexpr xcb_atom_t types[] = {
            XCB_ATOM_NONE, XCB_ATOM_CARDINAL, XCB_ATOM_WINDOW, XCB_ATOM_STRING, 300, // some interned atom
        };
        static constexpr std::uint8_t formats[] = { 8, 16, 32, 0 };
        xcb_get_property_reply_t header {};
        header.response_type = 1;
        header.type = input.ConsumeBool() ? input.ConsumeIntegral<std::uint32_t>() : input.PickValueInArray(types);
        header.format = input.ConsumeBool() ? input.ConsumeIntegral<std::uint8_t>() : input.PickValueInArray(formats);
        header.bytes_after = input.ConsumeBool() ? input.ConsumeIntegral<std::uint32_t>() : 0;
        auto value = input.ConsumeRandomLengthString(3 * textLimit);
        bool honest = input.ConsumeBool();
        auto unit = header.format / 8u;
        header.value_len = honest && unit != 0 ? static_cast<std::uint32_t>(value.size() / unit) : input.ConsumeIntegral<std::uint32_t>();
        // The server pads every value to whole words.
        value.resize((value.size() + 3) / 4 * 4, '\0');
        header.length = static_cast<std::uint32_t>(value.size() / 4);
        _bytes.resize(sizeof header + value.size());
        std::memcpy(_bytes.data(), &header, sizeof header);
        std::memcpy(_bytes.data() + sizeof header, value.data(), value.size());
    }

    const xcb_get_property_reply_t* get() const { return reinterpret_cast<const xcb_get_property_reply_t*>(_bytes.data()); }
    std::size_t carried() const { return _bytes.size() - sizeof(xcb_get_property_reply_t); }
    const std::uint8_t* value() const { return _bytes.data() + sizeof(xcb_get_property_reply_t); }

private:
    std::vector<std::uint8_t> _bytes;
};

std::optional<std::string> checkedText(const Reply& reply)
{
    auto text = textOf(reply.get());
    if (text) {
        require(reply.get()->format == 8 && reply.get()->bytes_after == 0, "text only from a whole 8-bit value");
        require(text->size() <= textLimit && text->size() <= reply.carried(), "text no longer than the limit and the reply");
        require(std::memcmp(text->data(), reply.value(), text->size()) == 0, "text is the reply's bytes");
    }
    return text;
}

std::optional<std::uint32_t> checkedWord(const Reply& reply, xcb_atom_t type)
{
    auto words = wordsOf(reply.get(), type);
    require(words.size() * 4 <= reply.carried(), "no more words than the reply carries");
    if (!words.empty())
        require(std::memcmp(words.data(), reply.value(), words.size() * 4) == 0, "words are the reply's values");
    auto first = firstWordOf(reply.get(), type);
    require(first.has_value() == !words.empty() && (!first || *first == words.front()), "first word is the first of the words");
    return first;
}

void checkClassHint(std::string_view bytes)
{
    auto hint = parseClassHint(bytes);
    for (const auto* part : { &hint.instance, &hint.className }) {
        if (*part)
            require(!(*part)->empty() && (*part)->find('\0') == std::string::npos, "a class part is a name without zeros");
    }
    if (hint.instance)
        require(bytes.starts_with(*hint.instance), "the instance comes first");
}

void checkName(std::string_view bytes)
{
    auto name = nameFromBytes(bytes);
    require(nameFromBytes(name) == name, "a decoded name is valid UTF-8 and stays as it is");
    require(name.size() >= bytes.size() && name.size() <= 2 * bytes.size(), "each byte becomes one or two");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    Reply pid(input), machine(input), leader(input), wmClass(input), gtkId(input), kdeFile(input);

    WindowFacts facts;
    facts.exists = true;
    facts.pid = checkedWord(pid, XCB_ATOM_CARDINAL);
    facts.machine = checkedText(machine);
    facts.leader = checkedWord(leader, XCB_ATOM_WINDOW);
    facts.wmClass = checkedText(wmClass);
    facts.gtkApplicationId = checkedText(gtkId);
    facts.kdeDesktopFile = checkedText(kdeFile);

    for (const auto& text : { facts.machine, facts.wmClass, facts.gtkApplicationId, facts.kdeDesktopFile }) {
        if (text) {
            checkClassHint(*text);
            checkName(*text);
        }
    }

    constexpr xcb_window_t window = 0x200001;
    auto key = applicationKey(window, facts);
    if (key.kind == ApplicationKey::Kind::Window)
        require(key.id == window, "a window alone is its own application");

    if (auto name = applicationName(facts)) {
        require(facts.wmClass && !name->empty() && nameFromBytes(*name) == *name, "a launch name comes from WM_CLASS, as UTF-8");
        require(*name == nameFromBytes(*parseClassHint(*facts.wmClass).className), "the launch name is the class name");
    }

    const std::string identifier = "com.jorvo.Quillmere";
    bool carries = carriesIdentifier(facts, identifier);
    if (facts.gtkApplicationId == identifier)
        require(carries, "the GTK application id is matched exactly");
    if (carries)
        require(facts.gtkApplicationId || facts.kdeDesktopFile || facts.wmClass, "a match needs something to match");
    return 0;
}
