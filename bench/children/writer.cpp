// The installer for the drain cases: writes BENCH_WRITE_BYTES bytes to
// standard output in writes of BENCH_WRITE_CHUNK bytes, as dd or head would.
// It cannot take arguments: the launcher starts its installer with none.

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {
std::size_t sizeFrom(const char* name)
{
    const char* text = std::getenv(name);
    return text ? std::strtoull(text, nullptr, 10) : 0;
}
} // namespace

int main()
{
    auto chunk = sizeFrom("BENCH_WRITE_CHUNK");
    auto total = sizeFrom("BENCH_WRITE_BYTES");
    if (chunk == 0)
        return 2;
    std::vector<char> buffer(chunk, 'x');
    while (total > 0) {
        auto size = total < chunk ? total : chunk;
        auto written = ::write(STDOUT_FILENO, buffer.data(), size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return 1;
        total -= static_cast<std::size_t>(written);
    }
    return 0;
}
