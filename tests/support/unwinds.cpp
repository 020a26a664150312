// Throws and catches where the launcher could: through frames of its own,
// out of libstdc++ (linked in) and through a callback that libc calls. It
// is linked as the launcher is, with libgcc's unwinder linked in and the
// launcher's own _dl_find_object, so every catch depends on that lookup.
// Prints "unwound" and, when libgcc_s is mapped after all, "libgcc_s".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <link.h>

namespace {

[[gnu::noinline]] void throwFrom(int depth)
{
    if (depth == 0)
        throw std::runtime_error("bottom");
    throwFrom(depth - 1);
    std::puts("not reached");
}

int reportShared(dl_phdr_info* info, std::size_t, void*)
{
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libgcc_s"))
        std::puts("libgcc_s");
    return 0;
}

} // namespace

int main()
{
    try {
        throwFrom(20);
        return 1;
    } catch (const std::runtime_error& error) {
        if (std::string(error.what()) != "bottom")
            return 2;
    }
    try {
        std::vector<int> empty;
        (void)empty.at(3);
        return 3;
    } catch (const std::out_of_range&) {
    }
    try {
        int numbers[] = { 3, 1, 2 };
        std::qsort(numbers, 3, sizeof numbers[0], [](const void*, const void*) -> int { throw 7; });
        return 4;
    } catch (int thrown) {
        if (thrown != 7)
            return 5;
    }
    std::puts("unwound");
    ::dl_iterate_phdr(reportShared, nullptr);
    return 0;
}
