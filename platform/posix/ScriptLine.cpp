#include "platform/posix/ScriptLine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// Both search [first, last], the last byte included, as the kernel does.
const char* nextNonBlank(const char* first, const char* last)
{
    for (; first <= last; ++first)
        if (!blank(*first))
            return first;
    return nullptr;
}

const char* nextTerminator(const char* first, const char* last)
{
    for (; first <= last; ++first)
        if (blank(*first) || *first == '\0')
            return first;
    return nullptr;
}

} // namespace

ScriptLine readScriptLine(std::string_view head)
{
    // The kernel's buffer, zero past the end of a shorter file. Only the
    // newline, a blank and NUL mean anything; '\r' is part of a name.
    std::array<char, executableHeadSize> buffer {};
    std::memcpy(buffer.data(), head.data(), std::min(head.size(), buffer.size()));
    const char* last = buffer.data() + buffer.size() - 1;
    const char* end = static_cast<const char*>(std::memchr(buffer.data(), '\n', buffer.size()));
    if (!end) {
        // No line end within the buffer: a line cut short still counts,
        // as long as the interpreter's name ends inside it. The last byte
        // is then lost to the terminating NUL.
        end = nextNonBlank(buffer.data() + 2, last);
        if (!end || !nextTerminator(end, last))
            return { {}, {}, ENOEXEC };
        end = last;
    }
    while (blank(end[-1]))
        --end;
    const char* name = nextNonBlank(buffer.data() + 2, end);
    if (!name || name == end)
        return { {}, {}, ENOEXEC };
    const char* separator = nextTerminator(name, end);
    const char* argument = separator && *separator != '\0' ? nextNonBlank(separator, end) : nullptr;

    // Each part ends at its first NUL, as a C string does.
    auto upTo = [](const char* from, const char* to) {
        std::string_view part(from, static_cast<std::size_t>(to - from));
        return String(part.substr(0, part.find('\0')));
    };
    ScriptLine line;
    line.interpreter = upTo(name, argument ? separator : end);
    if (argument)
        line.argument = upTo(argument, end);
    return line;
}

} // namespace platform
