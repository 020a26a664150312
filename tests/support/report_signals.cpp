// An installer stand-in that writes down the signal state it started with:
// the numbers of its blocked signals and of its ignored ones, into the file
// that REPORT_TO names.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about
// " " + std::to_string(n) once inlined.
void appendNumber(std::string& report, int number)
{
    report += ' ';
    report += std::to_string(number);
}
} // namespace

int main()
{
    const char* reportTo = std::getenv("REPORT_TO");
    if (!reportTo)
        return 2;

    sigset_t blocked;
    if (sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0)
        return 2;
    std::string report = "blocked";
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&blocked, number) == 1)
            appendNumber(report, number);
    }
    report += "\nignored";
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            appendNumber(report, number);
    }
    report += "\n";

    FILE* out = std::fopen(reportTo, "w");
    if (!out)
        return 2;
    std::fputs(report.c_str(), out);
    return std::fclose(out) == 0 ? 0 : 2;
}
