#include "platform/posix/ElfLoader.h"

#include "platform/posix/Descriptor.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

// The linker's name for this program's own ELF header, mapped with it.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace platform {

namespace {

// What must agree between an executable and the loader that runs it.
struct Kind {
    unsigned char elfClass = 0;
    unsigned char data = 0;
    std::uint16_t machine = 0;
    friend bool operator==(const Kind&, const Kind&) = default;
};

// The machine field lies at the same offset in both classes and is read,
// as the kernel reads it, in this machine's byte order.
Kind kindOf(const void* header)
{
    const auto* bytes = static_cast<const unsigned char*>(header);
    Kind kind { bytes[EI_CLASS], bytes[EI_DATA], 0 };
    std::memcpy(&kind.machine, bytes + offsetof(Elf64_Ehdr, e_machine), sizeof kind.machine);
    return kind;
}

// What this kernel runs natively: what this program itself is.
Kind nativeKind()
{
    return kindOf(&__ehdr_start);
}

// The start through `loader` for an executable of `kind`, checked as the
// kernel checks the interpreter it loads: an ELF file of the same machine.
LoaderStart throughLoader(const String& loader, const Kind& kind)
{
    Descriptor file(::open(loader.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        // The kernel looks at the executable's machine before its loader.
        if (kind != nativeKind())
            return { {}, ENOEXEC };
        // Starting it fails just as the kernel's own start would.
        return { loader, 0 };
    }
    unsigned char header[sizeof(Elf32_Ehdr)] {};
    ssize_t count;
    do
        count = ::pread(file.get(), header, sizeof header, 0);
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return { {}, errno };
    if (static_cast<std::size_t>(count) < sizeof header || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return { {}, ELIBBAD };
    // A different class, byte order or machine: the kernel refuses a
    // foreign executable, the loader one that is not of its own kind.
    if (kindOf(header) != kind)
        return { {}, ENOEXEC };
    return { loader, 0 };
}

template <class Header, class ProgramHeader>
LoaderStart loaderStartOf(std::string_view head, ReadAt readAt, void* context)
{
    Header header;
    if (head.size() < sizeof header)
        return { {}, ENOEXEC };
    std::memcpy(&header, head.data(), sizeof header);
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN)
        return { {}, ENOEXEC };
    // The kernel takes at most a page of program headers.
    const std::size_t size = std::size_t(header.e_phnum) * sizeof(ProgramHeader);
    if (header.e_phentsize != sizeof(ProgramHeader) || size == 0 || size > std::size_t(::getpagesize()))
        return { {}, ENOEXEC };
    // The kernel runs any OS ABI; glibc's loader only these.
    const auto abi = header.e_ident[EI_OSABI];
    if (abi != ELFOSABI_SYSV && abi != ELFOSABI_GNU)
        return { {}, ENOEXEC };
    const Kind kind = kindOf(&header);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ProgramHeader program;
        if (readAt(context, header.e_phoff + std::uint64_t(i) * sizeof program, &program, sizeof program) != sizeof program)
            return { {}, ENOEXEC };
        if (program.p_type != PT_INTERP)
            continue;
        // Only the first counts, as in the kernel.
        if (program.p_filesz < 2 || program.p_filesz > PATH_MAX)
            return { {}, ENOEXEC };
        String loader(program.p_filesz, '\0');
        if (readAt(context, program.p_offset, loader.data(), loader.size()) != loader.size() || loader.back() != '\0')
            return { {}, ENOEXEC };
        // The kernel opens the name up to its first NUL.
        loader.resize(loader.find('\0'));
        return throughLoader(loader, kind);
    }
    // A static executable runs only where the kernel may execute the file
    // itself.
    return { {}, EACCES };
}

} // namespace

LoaderStart loaderStartFor(std::string_view head, ReadAt readAt, void* context)
{
    if (head.size() <= EI_CLASS)
        return { {}, ENOEXEC };
    if (head[EI_CLASS] == ELFCLASS64)
        return loaderStartOf<Elf64_Ehdr, Elf64_Phdr>(head, readAt, context);
    if (head[EI_CLASS] == ELFCLASS32)
        return loaderStartOf<Elf32_Ehdr, Elf32_Phdr>(head, readAt, context);
    return { {}, ENOEXEC };
}

} // namespace platform
