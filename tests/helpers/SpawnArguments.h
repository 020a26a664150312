#pragma once

// posix_spawn takes argv and envp as null-terminated arrays of pointers;
// the strings they point into must outlive the call.

#include <string>
#include <vector>

namespace helpers {

inline std::vector<char*> spawnPointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The path itself goes first, as argv[0].
inline std::vector<std::string> commandLine(const std::string& path, const std::vector<std::string>& arguments)
{
    std::vector<std::string> line { path };
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

} // namespace helpers
