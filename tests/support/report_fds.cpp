// An installer stand-in that writes down what it was given: its arguments,
// its working folder and every descriptor it holds, one "fd target" line
// each, into the file that REPORT_TO names.

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <limits.h>
#include <string>
#include <unistd.h>

int main(int argc, char**)
{
    const char* reportTo = std::getenv("REPORT_TO");
    if (!reportTo)
        return 2;
    std::string report = "argc " + std::to_string(argc) + "\n";
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
        report += std::string("cwd ") + cwd + "\n";

    // Collect first, then open the report: its own descriptor must not
    // show up in the list.
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return 2;
    int own = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = std::atoi(entry->d_name);
        if (fd == own)
            continue;
        char target[PATH_MAX] = {};
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        report += "fd " + std::to_string(fd) + " " + std::string(target, n > 0 ? n : 0) + "\n";
    }
    closedir(fds);

    FILE* out = std::fopen(reportTo, "w");
    if (!out)
        return 2;
    std::fputs(report.c_str(), out);
    return std::fclose(out) == 0 ? 0 : 2;
}
