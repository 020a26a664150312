#include "portable/ElfFile.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <type_traits>

#include <elf.h>

namespace portable {

namespace {

class Image {
public:
    explicit Image(const std::string& path)
        : _path(path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            fail("cannot be opened");
        _bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A copy, not a cast: nothing in the file is promised to be aligned.
    template <typename T>
    T at(std::uint64_t offset) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (offset > _bytes.size() || _bytes.size() - offset < sizeof(T))
            fail("is cut short");
        T value;
        std::memcpy(&value, _bytes.data() + offset, sizeof(T));
        return value;
    }

    // A NUL-terminated string that must end before `limit`.
    std::string string(std::uint64_t offset, std::uint64_t limit) const
    {
        if (limit > _bytes.size())
            limit = _bytes.size();
        if (offset >= limit)
            fail("names a string outside its string table");
        auto begin = _bytes.data() + offset;
        auto end = static_cast<const char*>(std::memchr(begin, '\0', limit - offset));
        if (!end)
            fail("has an unterminated string");
        return std::string(begin, end);
    }

    [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(_path + " " + what); }

private:
    std::string _path;
    std::vector<char> _bytes;
};

// Where the byte at virtual address `address` lies in the file.
std::uint64_t fileOffset(const Image& image, const std::vector<Elf64_Phdr>& loads, std::uint64_t address)
{
    for (const auto& load : loads) {
        if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz)
            return load.p_offset + (address - load.p_vaddr);
    }
    image.fail("points at an address no segment loads from the file");
}

} // namespace

ElfFacts readElfFacts(const std::string& path)
{
    Image image(path);
    auto header = image.at<Elf64_Ehdr>(0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        image.fail("is not an ELF file");
    if (header.e_ident[EI_CLASS] != ELFCLASS64)
        image.fail("is not a 64-bit ELF file");
    constexpr unsigned char nativeOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (header.e_ident[EI_DATA] != nativeOrder)
        image.fail("is in the other byte order");
    if (header.e_phentsize != sizeof(Elf64_Phdr))
        image.fail("has program headers of an unknown size");

    ElfFacts facts;
    std::vector<Elf64_Phdr> loads;
    std::optional<Elf64_Phdr> dynamic;
    for (unsigned index = 0; index < header.e_phnum; ++index) {
        auto segment = image.at<Elf64_Phdr>(header.e_phoff + std::uint64_t(index) * sizeof(Elf64_Phdr));
        if (segment.p_type == PT_LOAD)
            loads.push_back(segment);
        else if (segment.p_type == PT_DYNAMIC)
            dynamic = segment;
        else if (segment.p_type == PT_INTERP)
            facts.interpreter = image.string(segment.p_offset, segment.p_offset + segment.p_filesz);
    }
    if (!dynamic)
        return facts;

    std::uint64_t stringTable = 0, stringTableSize = 0, versionNeeds = 0, versionNeedCount = 0;
    bool haveStringTable = false;
    std::vector<std::uint64_t> needed, runpath, rpath;
    for (std::uint64_t offset = dynamic->p_offset; offset < dynamic->p_offset + dynamic->p_filesz; offset += sizeof(Elf64_Dyn)) {
        auto entry = image.at<Elf64_Dyn>(offset);
        if (entry.d_tag == DT_NULL)
            break;
        switch (entry.d_tag) {
        case DT_STRTAB: stringTable = entry.d_un.d_ptr; haveStringTable = true; break;
        case DT_STRSZ: stringTableSize = entry.d_un.d_val; break;
        case DT_NEEDED: needed.push_back(entry.d_un.d_val); break;
        case DT_RUNPATH: runpath.push_back(entry.d_un.d_val); break;
        case DT_RPATH: rpath.push_back(entry.d_un.d_val); break;
        case DT_VERNEED: versionNeeds = entry.d_un.d_ptr; break;
        case DT_VERNEEDNUM: versionNeedCount = entry.d_un.d_val; break;
        default: break;
        }
    }
    if (!haveStringTable)
        image.fail("has a dynamic segment without a string table");

    auto strings = fileOffset(image, loads, stringTable);
    auto name = [&](std::uint64_t offset) { return image.string(strings + offset, strings + stringTableSize); };
    for (auto offset : needed)
        facts.needed.push_back(name(offset));
    for (auto offset : runpath)
        facts.runpath.push_back(name(offset));
    for (auto offset : rpath)
        facts.rpath.push_back(name(offset));

    if (versionNeedCount == 0)
        return facts;
    // Each entry names a library and chains to the versions needed of it;
    // the entries chain to each other by relative offsets.
    auto entryOffset = fileOffset(image, loads, versionNeeds);
    for (std::uint64_t entry = 0; entry < versionNeedCount; ++entry) {
        auto need = image.at<Elf64_Verneed>(entryOffset);
        if (need.vn_version != VER_NEED_CURRENT)
            image.fail("has version needs of an unknown layout");
        auto library = name(need.vn_file);
        auto auxOffset = entryOffset + need.vn_aux;
        for (unsigned index = 0; index < need.vn_cnt; ++index) {
            auto aux = image.at<Elf64_Vernaux>(auxOffset);
            facts.versionNeeds.push_back({library, name(aux.vna_name)});
            if (aux.vna_next == 0 && index + 1 < need.vn_cnt)
                image.fail("has a version need chain that ends early");
            auxOffset += aux.vna_next;
        }
        if (need.vn_next == 0 && entry + 1 < versionNeedCount)
            image.fail("has fewer version need entries than it says");
        entryOffset += need.vn_next;
    }
    return facts;
}

} // namespace portable
