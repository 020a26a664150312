// An interpreter stand-in: writes each of its arguments, argv[0] first, to
// standard output, each followed by a NUL, and ends with 0.

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
