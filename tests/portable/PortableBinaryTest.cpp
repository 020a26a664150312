// The launcher as built must start on any glibc Linux system since Debian
// 12, Ubuntu 22.04, Fedora 35 and RHEL 9, from a bare file on a medium: so
// it may ask the machine for nothing but the C runtime, and must stay a
// dynamic executable that the loader can start where a file system gives
// no run bit. Read from the built file, as the loader reads it.

#include "portable/ElfFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

using portable::ElfFacts;
using portable::readElfFacts;

namespace {

// What every such system has: glibc's C and maths libraries, and libgcc_s,
// which its C++ runtime needs. The loader itself comes on top.
const std::set<std::string> systemLibraries = {"libc.so.6", "libm.so.6", "libgcc_s.so.1"};

// The oldest of those systems set the newest symbol versions: glibc 2.34
// (RHEL 9; Debian 12 has 2.36), and the libgcc_s of GCC 11 (RHEL 9), whose
// newest version node is GCC_7.0.0.
const std::vector<int> newestGlibc = {2, 34};
const std::vector<int> newestLibgcc = {7, 0, 0};

std::vector<int> versionNumbers(std::string_view text)
{
    std::vector<int> numbers;
    while (!text.empty()) {
        int number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || (end != text.data() + text.size() && *end != '.'))
            return {};
        numbers.push_back(number);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (!text.empty())
            text.remove_prefix(1);
    }
    return numbers;
}

std::string basename(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// What keeps `facts` from starting on every system that has `loader`; one
// line each, empty when nothing does.
std::vector<std::string> portabilityFaults(const ElfFacts& facts, const std::string& loader)
{
    std::vector<std::string> faults;
    if (!facts.interpreter)
        faults.push_back("no PT_INTERP: a static executable, which the loader cannot start");
    else if (*facts.interpreter != loader)
        faults.push_back("asks for the loader " + *facts.interpreter + ", where this system's is " + loader);

    auto allowed = systemLibraries;
    allowed.insert(basename(loader));
    for (const auto& library : facts.needed) {
        if (!allowed.contains(library))
            faults.push_back("needs " + library + ", which not every system has");
    }
    // Everything is linked in, so nothing is looked for beside the
    // launcher; a search path there would also load whatever library a
    // medium put in its place.
    for (const auto& path : facts.runpath)
        faults.push_back("has the DT_RUNPATH " + path);
    for (const auto& path : facts.rpath)
        faults.push_back("has the DT_RPATH " + path);

    for (const auto& need : facts.versionNeeds) {
        const auto& version = need.version;
        std::optional<std::vector<int>> newest;
        std::vector<int> numbers;
        if (version.starts_with("GLIBC_") && version != "GLIBC_PRIVATE") {
            newest = newestGlibc;
            numbers = versionNumbers(std::string_view(version).substr(6));
        } else if (version.starts_with("GCC_")) {
            newest = newestLibgcc;
            numbers = versionNumbers(std::string_view(version).substr(4));
        }
        if (!newest || numbers.empty())
            faults.push_back("needs " + version + " of " + need.library + ", a version no such system promises");
        else if (numbers > *newest)
            faults.push_back("needs " + version + " of " + need.library + ", newer than the oldest systems have");
    }
    return faults;
}

std::string lines(const std::vector<std::string>& faults)
{
    std::ostringstream out;
    for (const auto& fault : faults)
        out << "\n  " << fault;
    return out.str();
}

// The loader that every program of this system asks for, this test's own.
std::string systemLoader()
{
    auto self = readElfFacts("/proc/self/exe");
    if (!self.interpreter)
        throw std::runtime_error("the test program itself names no loader");
    return *self.interpreter;
}

} // namespace

TEST(PortableLauncher, NeedsNothingButWhatEverySystemHas)
{
    auto facts = readElfFacts(LAUNCHER_BINARY);

    // What any working launcher has, so that a file read wrongly cannot
    // pass for a portable one.
    ASSERT_TRUE(facts.interpreter.has_value()) << LAUNCHER_BINARY << " is static: the loader cannot start it";
    EXPECT_TRUE(std::find(facts.needed.begin(), facts.needed.end(), "libc.so.6") != facts.needed.end());
    EXPECT_TRUE(std::any_of(facts.versionNeeds.begin(), facts.versionNeeds.end(),
        [](const auto& need) { return need.library == "libc.so.6" && need.version.starts_with("GLIBC_2."); }));

    auto faults = portabilityFaults(facts, systemLoader());
    EXPECT_TRUE(faults.empty()) << LAUNCHER_BINARY << lines(faults);
}

// Programs built portable but for one fault, which the check must find and
// name, and nothing else.
struct FaultCase {
    const char* name;
    const char* program;
    const char* fault;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class PortabilityFaults : public testing::TestWithParam<FaultCase> { };

TEST_P(PortabilityFaults, AreFoundAndNamed)
{
    auto faults = portabilityFaults(readElfFacts(std::string(FIXTURE_DIR) + "/" + GetParam().program), systemLoader());
    ASSERT_EQ(faults.size(), 1u) << lines(faults);
    EXPECT_NE(faults[0].find(GetParam().fault), std::string::npos) << faults[0];
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PortabilityFaults,
    testing::Values(
        FaultCase {"SharedLibplist", "fixture_needs_libplist", "needs libplist-2.0.so."},
        FaultCase {"NewerGlibcSymbol", "fixture_needs_arc4random", "needs GLIBC_2.36 of libc.so.6"},
        FaultCase {"Runpath", "fixture_runpath", "DT_RUNPATH $ORIGIN/../Frameworks"},
        FaultCase {"Rpath", "fixture_rpath", "DT_RPATH $ORIGIN/../Frameworks"},
        FaultCase {"StaticExecutable", "write_mark", "no PT_INTERP"}),
    [](const auto& info) { return std::string(info.param.name); });
