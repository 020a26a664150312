// The installer for the start-up case: notes when it started (the
// monotonic clock, in nanoseconds) in the file BENCH_STAMP names, and ends.
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = std::getenv("BENCH_STAMP");
    if (!path)
        return 1;
    std::FILE* out = std::fopen(path, "w");
    if (!out)
        return 1;
    std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    return std::fclose(out) == 0 ? 0 : 1;
}
