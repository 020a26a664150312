// The start planned for a file without its run bit, set against the
// kernel's own start of the same file with the bit, on tmpfs: the kernel is
// the oracle. Each case runs twice, once by execve of the file itself and
// once as the plan says, and the two outcomes (status and the arguments
// the started program saw) must be the same.

#include "helpers/Files.h"
#include "helpers/PipedProcess.h"
#include "helpers/Privileges.h"
#include "platform/posix/StartPlan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <functional>
#include <linux/magic.h>
#include <ostream>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <system_error>

namespace {

using namespace std::chrono_literals;

// What became of a start: the program's exit status and what it printed,
// or the status the launcher ends with when the start fails.
struct Outcome {
    int status = -1;
    std::string output;
    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend void PrintTo(const Outcome& o, std::ostream* out)
    {
        std::string shown = o.output;
        std::replace(shown.begin(), shown.end(), '\0', '|');
        *out << "status " << o.status << ", argv [" << testing::PrintToString(shown) << "]";
    }
};

Outcome run(const std::string& program, const std::vector<std::string>& argv)
{
    try {
        auto finished = helpers::runToEnd(program, { .arguments = { argv.begin() + 1, argv.end() }, .pipeOutput = true }, 10s);
        if (!finished.status || !WIFEXITED(*finished.status))
            return { -1, finished.output };
        return { WEXITSTATUS(*finished.status), finished.output };
    } catch (const std::system_error& error) {
        return { error.code().value() == ENOENT ? 127 : 126, {} };
    }
}

Outcome runPlan(const platform::StartPlan& plan)
{
    if (plan.error)
        return { plan.error == ENOENT ? 127 : 126, {} };
    return run(plan.program, plan.arguments);
}

// A short-named folder on tmpfs (short, so that an ELF file's own loader
// name can be turned to a file in it), with the interpreter stand-in
// linked in as "i".
class KernelScene {
public:
    KernelScene()
    {
        std::string pattern = "/dev/shm/sp-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        folder = pattern;
        interpreter = folder + "/i";
        std::filesystem::create_symlink(std::string(SUPPORT_DIR) + "/print_arguments", interpreter);
        installer = folder + "/installer";
    }
    ~KernelScene()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    KernelScene(const KernelScene&) = delete;
    KernelScene& operator=(const KernelScene&) = delete;

    // Whether the kernel runs files here at all.
    bool usable() const
    {
        struct statfs system {};
        struct statvfs mount {};
        return ::statfs(folder.c_str(), &system) == 0 && system.f_type == TMPFS_MAGIC && ::statvfs(folder.c_str(), &mount) == 0
            && !(mount.f_flag & ST_NOEXEC);
    }

    // A link to the interpreter whose full name is `length` bytes long.
    std::string interpreterNamed(std::size_t length) const
    {
        auto name = folder + "/" + std::string(length - folder.size() - 1, 'n');
        std::error_code ignored;
        std::filesystem::create_symlink(interpreter, name, ignored);
        return name;
    }

    // The kernel's start of `bytes` as the installer, then the plan's.
    std::pair<Outcome, Outcome> bothStarts(const std::string& bytes) const
    {
        helpers::writeFile(installer, bytes, 0755);
        auto kernel = run(installer, { installer });
        std::filesystem::permissions(installer, std::filesystem::perms(0644));
        auto plan = runPlan(platform::planIndirectStart(installer));
        return { kernel, plan };
    }

    std::string folder;
    std::string interpreter;
    std::string installer;
};

#define REQUIRE_USABLE(scene)                                                         \
    do {                                                                              \
        if (!(scene).usable())                                                        \
            SKIP_OUTSIDE_CI("/dev/shm is no tmpfs that allows programs to be run"); \
    } while (false)

struct ScriptCase {
    const char* name;
    std::function<std::string(const KernelScene&)> bytes;
    friend void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }
};

class StartPlanKernelScripts : public testing::TestWithParam<ScriptCase> { };

TEST_P(StartPlanKernelScripts, StartAsTheKernelStartsThem)
{
    KernelScene scene;
    REQUIRE_USABLE(scene);
    auto bytes = GetParam().bytes(scene);
    auto [kernel, plan] = scene.bothStarts(bytes);
    EXPECT_EQ(plan, kernel) << "first line: " << testing::PrintToString(bytes.substr(0, bytes.find('\n')));
}

const ScriptCase scriptCases[] = {
    { "Plain", [](auto& s) { return "#!" + s.interpreter + "\necho hi\n"; } },
    { "BlankBeforeTheName", [](auto& s) { return "#! \t" + s.interpreter + "\n"; } },
    { "OneArgument", [](auto& s) { return "#!" + s.interpreter + " -e\n"; } },
    { "RestIsOneArgument", [](auto& s) { return "#!" + s.interpreter + " a  b\tc\n"; } },
    { "TrailingBlanks", [](auto& s) { return "#!" + s.interpreter + "\t-x  \t\n"; } },
    { "AllBlanksBeforeTheArgument", [](auto& s) { return "#!" + s.interpreter + " \t -e\n"; } },
    { "OnlyBlanksAfterTheName", [](auto& s) { return "#!" + s.interpreter + " \t \n"; } },
    { "CarriageReturnEndsTheName", [](auto& s) { return "#!" + s.interpreter + "\r\n"; } },
    { "CarriageReturnEndsTheArgument", [](auto& s) { return "#!" + s.interpreter + " -x\r\n"; } },
    { "NoLineEnd", [](auto& s) { return "#!" + s.interpreter; } },
    { "NoLineEndWithArgument", [](auto& s) { return "#!" + s.interpreter + " -e"; } },
    { "NoLineEndTrailingBlanks", [](auto& s) { return "#!" + s.interpreter + " -e \t"; } },
    { "NoLineEndOneBlank", [](auto& s) { return "#!" + s.interpreter + " "; } },
    { "NoInterpreter", [](auto&) { return "#!\n"; } },
    { "OnlyBlanks", [](auto&) { return "#! \t \n"; } },
    { "NothingAfterTheMark", [](auto&) { return "#!"; } },
    { "MissingInterpreter", [](auto& s) { return "#!" + s.folder + "/absent -e\n"; } },
    { "ArgumentCut", [](auto& s) { return "#!" + s.interpreter + " " + std::string(300, 'a') + "\nrest\n"; } },
    { "ArgumentCutWithoutAnyLineEnd", [](auto& s) { return "#!" + s.interpreter + " " + std::string(300, 'a'); } },
    { "ArgumentCutAfterBlanks",
        [](auto& s) {
            // Bytes 250 to 254 blank, 255 the first one cut.
            auto head = "#!" + s.interpreter + " -";
            return head + std::string(250 - head.size(), 'a') + "     zzzz\n";
        } },
    { "NameCut", [](auto& s) { return "#!" + s.interpreter + "/" + std::string(300, 'n') + "\n"; } },
    { "BlanksBeyondTheBuffer", [](auto& s) { return "#!" + std::string(260, ' ') + s.interpreter + "\n"; } },
    // Bytes 2 to 254 the name, 255 a blank: it runs, with no argument.
    { "NameEndsBeforeTheLastByte", [](auto& s) { return "#!" + s.interpreterNamed(253) + " x\n"; } },
    // Bytes 2 to 255 the name, with nothing to end it: refused.
    { "NameFillsTheBuffer", [](auto& s) { return "#!" + s.interpreterNamed(254) + " x\n"; } },
    // The argument "y" at byte 254, cut at 255.
    { "ArgumentAtTheLastBytes", [](auto& s) { return "#!" + s.interpreterNamed(251) + " yzzz\n"; } },
    { "NulAfterTheName", [](auto& s) { return "#!" + s.interpreter + std::string("\0x\n", 3); } },
    { "NulInTheArgument", [](auto& s) { return "#!" + s.interpreter + std::string(" -e\0x\n", 6); } },
    { "NulAfterTheBlanks", [](auto& s) { return "#!" + s.interpreter + std::string(" \0-e\n", 5); } },
    { "NulBeforeTheName", [](auto& s) { return std::string("#!\0", 3) + s.interpreter + "\n"; } },
    { "SecondLineIgnored", [](auto& s) { return "#!" + s.interpreter + " -a\n#!/bin/false\n"; } },
};

INSTANTIATE_TEST_SUITE_P(Lines, StartPlanKernelScripts, testing::ValuesIn(scriptCases),
    [](const auto& info) { return std::string(info.param.name); });

// ELF files: a real dynamic program of this build, changed one field at a
// time. The plan may refuse what the kernel would run only where the
// loader it would be handed to refuses the file too, which would end as if
// an installer had run and failed.
struct ElfScene : KernelScene {
    ElfScene()
    {
        program = helpers::readFile(std::string(SUPPORT_DIR) + "/print_arguments");
        std::memcpy(&header, program.data(), sizeof header);
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr entry;
            std::memcpy(&entry, program.data() + header.e_phoff + i * sizeof entry, sizeof entry);
            if (entry.p_type == PT_INTERP) {
                interpEntry = header.e_phoff + i * sizeof entry;
                interp = entry;
                break;
            }
        }
        loader = std::string(program.data() + interp.p_offset);
    }
    // A copy of the program whose loader is `name` (no longer than its own).
    std::string withLoader(const std::string& name) const
    {
        auto bytes = program;
        bytes.replace(interp.p_offset, interp.p_filesz, std::string(interp.p_filesz, '\0'));
        bytes.replace(interp.p_offset, name.size(), name);
        return bytes;
    }
    template <class T>
    std::string with(std::size_t offset, T value) const
    {
        auto bytes = program;
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    }

    std::string program;
    Elf64_Ehdr header {};
    std::size_t interpEntry = 0;
    Elf64_Phdr interp {};
    std::string loader;
};

struct ElfCase {
    const char* name;
    std::function<std::string(const ElfScene&)> bytes;
    friend void PrintTo(const ElfCase& c, std::ostream* out) { *out << c.name; }
};

class StartPlanKernelElf : public testing::TestWithParam<ElfCase> { };

TEST_P(StartPlanKernelElf, NothingTheKernelWouldRefuseReachesTheLoader)
{
    ElfScene scene;
    REQUIRE_USABLE(scene);
    ASSERT_EQ(scene.header.e_ident[EI_CLASS], ELFCLASS64) << "the cases are written for a 64-bit build";
    ASSERT_NE(scene.interpEntry, 0u);
    auto [kernel, plan] = scene.bothStarts(GetParam().bytes(scene));
    if (plan == kernel)
        return;
    // Only a refusal may differ, and only where the loader would refuse.
    EXPECT_EQ(plan.status, 126) << "the kernel: " << testing::PrintToString(kernel);
    auto handedOver = run(scene.loader, { scene.loader, scene.installer });
    EXPECT_NE(handedOver, kernel) << "the loader runs what the plan refuses";
}

const ElfCase elfCases[] = {
    { "AsBuilt", [](auto& s) { return s.program; } },
    { "AnotherMachine", [](auto& s) { return s.with(offsetof(Elf64_Ehdr, e_machine), std::uint16_t(EM_AARCH64)); } },
    { "A32BitMachine", [](auto& s) { return s.with(offsetof(Elf64_Ehdr, e_machine), std::uint16_t(EM_386)); } },
    { "Relocatable", [](auto& s) { return s.with(offsetof(Elf64_Ehdr, e_type), std::uint16_t(ET_REL)); } },
    { "CoreFile", [](auto& s) { return s.with(offsetof(Elf64_Ehdr, e_type), std::uint16_t(ET_CORE)); } },
    { "ProgramHeaderSizeWrong", [](auto& s) { return s.with(offsetof(Elf64_Ehdr, e_phentsize), std::uint16_t(32)); } },
    { "NoProgramHeaders", [](auto& s) { return s.with(offsetof(Elf64_Ehdr, e_phnum), std::uint16_t(0)); } },
    { "MoreProgramHeadersThanAPage", [](auto& s) { return s.with(offsetof(Elf64_Ehdr, e_phnum), std::uint16_t(74)); } },
    { "OtherClass", [](auto& s) { return s.with(EI_CLASS, std::uint8_t(ELFCLASS32)); } },
    { "OtherByteOrder", [](auto& s) { return s.with(EI_DATA, std::uint8_t(ELFDATA2MSB)); } },
    { "OsAbiGnu", [](auto& s) { return s.with(EI_OSABI, std::uint8_t(ELFOSABI_GNU)); } },
    { "OsAbiFreeBsd", [](auto& s) { return s.with(EI_OSABI, std::uint8_t(ELFOSABI_FREEBSD)); } },
    { "LoaderNameTooShort",
        [](auto& s) { return s.with(s.interpEntry + offsetof(Elf64_Phdr, p_filesz), std::uint64_t(1)); } },
    { "LoaderNameUnterminated", [](auto& s) { return s.with(s.interp.p_offset + s.interp.p_filesz - 1, 'x'); } },
    { "LoaderMissing", [](auto& s) { return s.withLoader(s.folder + "/absent"); } },
    { "LoaderByAnotherName",
        [](auto& s) {
            std::filesystem::create_symlink(s.loader, s.folder + "/l");
            return s.withLoader(s.folder + "/l");
        } },
    { "LoaderIsAScript",
        [](auto& s) {
            helpers::writeFile(s.folder + "/s", "#!/bin/sh\necho script\n", 0755);
            return s.withLoader(s.folder + "/s");
        } },
    { "LoaderOfAnotherMachine",
        [](auto& s) {
            auto other = helpers::readFile(s.loader);
            std::uint16_t machine = EM_AARCH64;
            std::memcpy(other.data() + offsetof(Elf64_Ehdr, e_machine), &machine, sizeof machine);
            helpers::writeFile(s.folder + "/m", other, 0755);
            return s.withLoader(s.folder + "/m");
        } },
};

INSTANTIATE_TEST_SUITE_P(Files, StartPlanKernelElf, testing::ValuesIn(elfCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
