// An installer stand-in that writes down how it was started, one "key value"
// line each, into the file that REPORT_TO names (written beside it first and
// renamed, so the file appears whole or not at all):
//     argc N            its argument count
//     argv0 PATH        its argv[0]
//     cwd PATH          its working folder
//     stdout TARGET     what descriptor 1 is, as /proc/self/fd/1 names it
//     exe PATH          /proc/self/exe: itself, or the loader that ran it
//     parent-exe PATH   /proc/<parent>/exe
//     parent-arg N ARG  each argument of its parent, from /proc/<parent>/cmdline
// Ends with 0, or 2 when it could not write the report.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace {

std::string linkTarget(const std::string& link)
{
    char target[PATH_MAX];
    auto length = ::readlink(link.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    const char* reportTo = std::getenv("REPORT_TO");
    if (!reportTo)
        return 2;
    std::string report = "argc " + std::to_string(argc) + "\n";
    report += std::string("argv0 ") + (argc > 0 ? argv[0] : "") + "\n";
    char cwd[PATH_MAX];
    report += std::string("cwd ") + (::getcwd(cwd, sizeof cwd) ? cwd : "") + "\n";
    report += "stdout " + linkTarget("/proc/self/fd/1") + "\n";
    report += "exe " + linkTarget("/proc/self/exe") + "\n";
    const std::string parent = "/proc/" + std::to_string(::getppid());
    report += "parent-exe " + linkTarget(parent + "/exe") + "\n";
    std::ifstream cmdline(parent + "/cmdline", std::ios::binary);
    const std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::size_t index = 0;
    for (std::size_t at = 0; at < arguments.size(); ++index) {
        auto end = arguments.find('\0', at);
        if (end == std::string::npos)
            end = arguments.size();
        report += "parent-arg " + std::to_string(index) + " " + arguments.substr(at, end - at) + "\n";
        at = end + 1;
    }

    const std::string part = std::string(reportTo) + ".part";
    FILE* out = std::fopen(part.c_str(), "w");
    if (!out)
        return 2;
    bool written = std::fputs(report.c_str(), out) >= 0;
    if (std::fclose(out) != 0 || !written)
        return 2;
    return std::rename(part.c_str(), reportTo) == 0 ? 0 : 2;
}
