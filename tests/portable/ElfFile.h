#pragma once

// What the dynamic loader reads from an executable before running it: the
// loader it asks for, the libraries it needs, where it looks for them, and
// the symbol versions it needs of each. Read the loader's way, through the
// program headers and the dynamic segment, so a file whose section headers
// were stripped reads the same.

#include <optional>
#include <string>
#include <vector>

namespace portable {

struct VersionNeed {
    std::string library; // libc.so.6
    std::string version; // GLIBC_2.34
};

struct ElfFacts {
    std::optional<std::string> interpreter; // PT_INTERP; none for a static executable
    std::vector<std::string> needed; // DT_NEEDED, in the file's order
    std::vector<std::string> runpath; // DT_RUNPATH, each entry whole (colons not split)
    std::vector<std::string> rpath; // DT_RPATH
    std::vector<VersionNeed> versionNeeds; // DT_VERNEED
};

// Throws std::runtime_error for anything but a well-formed 64-bit ELF file
// in this machine's byte order.
ElfFacts readElfFacts(const std::string& path);

} // namespace portable
