// How an installer is started where the file system records no run
// permission: through its #! interpreter or its dynamic loader, read from
// the file as the kernel would read it.

#include "helpers/Medium.h"
#include "helpers/Privileges.h"
#include "helpers/StartPlans.h"
#include "helpers/TempDir.h"
#include "platform/posix/KernelFile.h"
#include "platform/posix/RunningExecutable.h"
#include "platform/posix/StartPlan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::StartPlan;

namespace {

const std::string installer = "/media/stick/Software/Install/Oberlune.app/Contents/MacOS/Oberlune";

StartPlan planFor(const std::string& bytes)
{
    return helpers::indirectStartFor(installer, bytes);
}

struct ScriptCase {
    const char* name;
    std::string head;
    std::vector<std::string> arguments; // empty: refused
    friend void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }
};

class StartPlanScripts : public testing::TestWithParam<ScriptCase> { };

TEST_P(StartPlanScripts, ReadsTheInterpreterLineAsTheKernelDoes)
{
    auto plan = planFor(GetParam().head);
    if (GetParam().arguments.empty()) {
        EXPECT_EQ(plan.error, ENOEXEC);
        return;
    }
    ASSERT_EQ(plan.error, 0);
    EXPECT_EQ(plan.program, GetParam().arguments.front());
    EXPECT_EQ(plan.arguments, GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Lines, StartPlanScripts,
    testing::Values(ScriptCase { "Plain", "#!/bin/sh\necho hi\n", { "/bin/sh", installer } },
        ScriptCase { "SpaceBefore", "#! /bin/sh\n", { "/bin/sh", installer } },
        ScriptCase { "OneArgument", "#!/bin/sh -e\n", { "/bin/sh", "-e", installer } },
        // The rest of the line is one argument, blanks and all.
        ScriptCase { "RestIsOneArgument", "#!/usr/bin/env python3 -u\n", { "/usr/bin/env", "python3 -u", installer } },
        ScriptCase { "TabsAndTrailingBlanks", "#!\t/bin/sh\t-x  \t\n", { "/bin/sh", "-x", installer } },
        ScriptCase { "AllBlanksBeforeTheArgument", "#!/bin/sh \t -e\n", { "/bin/sh", "-e", installer } },
        // A carriage return is no blank to the kernel: part of the name.
        ScriptCase { "WindowsLineEnd", "#!/bin/sh\r\n", { "/bin/sh\r", installer } },
        ScriptCase { "WindowsLineEndAfterArgument", "#!/bin/sh -x\r\n", { "/bin/sh", "-x\r", installer } },
        ScriptCase { "NoInterpreter", "#!\n", {} },
        ScriptCase { "OnlyBlanks", "#!   \t\n", {} },
        ScriptCase { "NoLineEnd", "#!/bin/sh", { "/bin/sh", installer } },
        ScriptCase { "LongerThanTheKernelReads", "#!/bin/" + std::string(300, 's') + "h\n", {} },
        ScriptCase { "ArgumentCutAtTheBuffer", "#!/bin/sh " + std::string(300, 'a') + "\n",
            { "/bin/sh", std::string(255 - 10, 'a'), installer } },
        ScriptCase { "NulEndsTheName", std::string("#!/bin/sh\0x\n", 12), { "/bin/sh", installer } }),
    [](const auto& info) { return std::string(info.param.name); });

// Where this process's own loader was mapped: the kernel's answer, which
// the plan for a real program built here must agree with.
std::string loaderOfThisProcess()
{
    const auto base = getauxval(AT_BASE);
    std::istringstream maps(helpers::readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        auto start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        auto name = line.find('/');
        if (start == base && name != std::string::npos)
            return line.substr(name);
    }
    return {};
}

// The machine this test program is built for, from its own ELF header.
std::uint16_t thisMachine()
{
    Elf64_Ehdr header {};
    std::ifstream("/proc/self/exe", std::ios::binary).read(reinterpret_cast<char*>(&header), sizeof header);
    return header.e_machine;
}

// An ELF header of this machine's kind with one program header, for shapes
// the toolchain would not make; its loader is this process's own.
std::string elfWith(std::uint32_t programType, std::uint16_t type = ET_DYN, std::string interpreter = loaderOfThisProcess(),
    std::uint16_t machine = thisMachine())
{
    Elf64_Ehdr header {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = type;
    header.e_machine = machine;
    header.e_phoff = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 1;
    Elf64_Phdr program {};
    program.p_type = programType;
    program.p_offset = sizeof header + sizeof program;
    program.p_filesz = interpreter.size() + 1;
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.append(reinterpret_cast<const char*>(&program), sizeof program);
    bytes += interpreter;
    bytes += '\0';
    return bytes;
}

TEST(StartPlan, RunsADynamicExecutableThroughTheLoaderItNames)
{
    const auto loader = loaderOfThisProcess();
    auto plan = planFor(elfWith(PT_INTERP));
    ASSERT_EQ(plan.error, 0);
    EXPECT_EQ(plan.program, loader);
    EXPECT_EQ(plan.arguments, (std::vector<std::string> { loader, installer }));
    EXPECT_EQ(planFor(elfWith(PT_INTERP, ET_EXEC)).error, 0);
}

TEST(StartPlan, RefusesWhatTheLoaderCannotRun)
{
    // A static executable has no loader to go through.
    EXPECT_EQ(planFor(elfWith(PT_LOAD)).error, EACCES);
    EXPECT_EQ(planFor("plain text, no script line\n").error, EACCES);
    EXPECT_EQ(planFor("").error, EACCES);

    auto unterminated = elfWith(PT_INTERP);
    unterminated.back() = 'x';
    auto truncated = elfWith(PT_INTERP);
    truncated.resize(sizeof(Elf64_Ehdr) + 10);
    auto otherEndian = elfWith(PT_INTERP);
    otherEndian[EI_DATA] = ELFDATA2MSB;
    auto otherClass = elfWith(PT_INTERP);
    otherClass[EI_CLASS] = 7;
    for (const auto& [name, bytes] : std::vector<std::pair<const char*, std::string>> {
             { "core file", elfWith(PT_INTERP, ET_CORE) },
             { "empty loader name", elfWith(PT_INTERP, ET_DYN, "") },
             { "another machine", elfWith(PT_INTERP, ET_DYN, loaderOfThisProcess(), EM_AARCH64) },
             { "loader name unterminated", unterminated },
             { "program headers cut off", truncated },
             { "other byte order", otherEndian },
             { "unknown class", otherClass },
             { "header only", elfWith(PT_INTERP).substr(0, 20) } }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(planFor(bytes).error, ENOEXEC);
    }
}

TEST(StartPlan, NamesTheLoaderThatRealProgramsAskFor)
{
    auto expected = loaderOfThisProcess();
    ASSERT_FALSE(expected.empty());
    for (const std::string& program : { std::string(LAUNCHER_BINARY), std::string(SUPPORT_DIR) + "/report_fds" }) {
        SCOPED_TRACE(program);
        auto bytes = helpers::readFile(program);
        auto plan = planFor(bytes);
        ASSERT_EQ(plan.error, 0);
        EXPECT_EQ(std::filesystem::canonical(plan.program), std::filesystem::canonical(expected));
        EXPECT_EQ(plan.arguments.back(), installer);
    }
}

TEST(StartPlan, StartsDirectlyWhereTheFileSystemKeepsRunPermissions)
{
    // A missing run bit on such a file system was someone's choice: the
    // start is left to fail as it would.
    helpers::TempDir temp;
    for (mode_t mode : { 0755, 0644 }) {
        SCOPED_TRACE(mode);
        helpers::writeFile(temp / "installer", "#!/bin/sh\n", mode);
        auto plan = platform::planStart(temp / "installer");
        EXPECT_EQ(plan.error, 0);
        EXPECT_EQ(plan.arguments, (std::vector<std::string> { temp / "installer" }));
    }
    EXPECT_EQ(platform::planStart(temp / "missing").error, ENOENT);
}

// An ISO 9660 medium read without Rock Ridge records no run permission, and
// the mount's "norock" in /proc/self/mountinfo is how the plan knows. On a
// desktop with many mounts that table is many pages long, and the medium,
// mounted last, is listed at its end: the table must be read whole.
// (Mounting such a medium needs a kernel with the driver: the media tests
// run one under QEMU.)
TEST(StartPlan, ReadsAMountTableOfManyPagesWhole)
{
    if (::geteuid() != 0)
        SKIP_OUTSIDE_CI("needs root, to mount");
    helpers::TempDir temp;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(3);
        for (int i = 0; i < 160; ++i) {
            auto point = temp / ("m" + std::to_string(i));
            ::mkdir(point.c_str(), 0755);
            if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k") != 0)
                ::_exit(3);
        }
        std::ifstream table("/proc/self/mountinfo");
        const std::string expected { std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>() };
        if (expected.size() < 2 * 4096 || expected.find(" " + temp / "m159 ") == std::string::npos)
            ::_exit(2);
        ::_exit(platform::readKernelFile("/proc/self/mountinfo") == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        SKIP_OUTSIDE_CI("no mount namespace here");
    ASSERT_NE(WEXITSTATUS(status), 2) << "the table is not as long as meant";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the last mount is missing from what was read";
}

// Started as its own installer, the program would find the installer again
// and start itself once more. The file decides, not its name or contents.
TEST(StartPlan, RefusesTheRunningProgramByWhateverName)
{
    helpers::TempDir temp;
    const std::string self = platform::runningExecutablePath();
    ASSERT_FALSE(self.empty());
    std::filesystem::create_symlink(self, temp / "link");
    std::filesystem::copy_file(self, temp / "copy");
    std::filesystem::permissions(temp / "copy", std::filesystem::perms(0755));
    const struct {
        const char* name;
        std::string path;
        int error;
    } cases[] = { { "itself", self, ELOOP }, { "a link to it", temp / "link", ELOOP }, { "a copy of it", temp / "copy", 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::planStart(c.path).error, c.error);
    }
}

} // namespace
