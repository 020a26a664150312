// The launcher's benchmark: every case against what a user would use
// instead, in one run, as a table of ratios.
//
//   launcher_bench --launcher PATH [--children DIR] [--probe PATH] [--quick] [--cases LIST] [--markdown FILE]
//
// --children and --probe default to where this build put them; --cases
// takes a comma-separated subset of startup,locate,drain,idle,notice (kwin:
// the notice case's KWin Wayland rows alone).

#include "bench/Cases.h"

#include "helpers/TempDir.h"

#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace {

std::string today()
{
    auto now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
    return text;
}

int usage()
{
    std::cerr << "usage: launcher_bench --launcher PATH [--children DIR] [--probe PATH] [--quick] [--cases LIST] [--markdown FILE]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bench::Setup setup;
    std::string children = BENCH_CHILDREN;
#ifdef NOTICE_PROBE
    setup.noticeProbe = NOTICE_PROBE;
#endif
    std::string markdown;
    std::string cases = ",startup,locate,drain,idle,notice,";
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (option == "--launcher")
            setup.launcher = value();
        else if (option == "--children")
            children = value();
        else if (option == "--probe")
            setup.noticeProbe = value();
        else if (option == "--markdown")
            markdown = value();
        else if (option == "--quick")
            setup.quick = true;
        else if (option == "--cases")
            cases = "," + value() + ",";
        else
            return usage();
    }
    if (setup.launcher.empty() || children.empty())
        return usage();
    setup.quitter = children + "/bench_quit";
    setup.writer = children + "/bench_writer";
    setup.peak = children + "/bench_peak";
    setup.stamp = children + "/bench_stamp";
    setup.staticFloor = children + "/bench_floor_static";
    setup.dynamicFloor = children + "/bench_floor_dynamic";

    try {
        // It goes however the benchmark ends, short of a kill.
        helpers::TempDir scratch("launcher-bench");
        setup.scratch = scratch.path();
        bench::Table table;
        using Case = void (*)(const bench::Setup&, bench::Table&);
        const std::pair<const char*, Case> all[] = { { "startup", bench::measureStartup }, { "locate", bench::measureLocate },
            { "drain", bench::measureDrain }, { "idle", bench::measureIdle }, { "notice", bench::measureNotice }, { "kwin", bench::measureKWin } };
        for (auto [name, measure] : all) {
            if (cases.find("," + std::string(name) + ",") == std::string::npos)
                continue;
            auto before = table.rows().size();
            measure(setup, table);
            for (auto row = before; row < table.rows().size(); ++row) {
                const auto& shown = table.rows()[row];
                std::cerr << "  " << shown.name << ": " << shown.ours << " | ";
                if (!shown.floor.empty())
                    std::cerr << (shown.floor.starts_with("floor:") ? "" : "floor: ") << shown.floor << " | "
                              << shown.floorRatio << " | ";
                std::cerr << shown.peer << " | " << shown.ratio << "\n";
            }
        }

        auto cores = std::thread::hardware_concurrency();
        std::string heading = today() + ", " + std::to_string(cores) + " cores" + (setup.quick ? ", quick mode" : "");
        std::cout << heading << "\n\n" << table.text();
        if (!markdown.empty()) {
            std::ofstream out(markdown);
            out << "Measured " << heading << ".\n\n" << table.markdown();
            if (!out)
                throw std::runtime_error("cannot write " + markdown);
        }
    } catch (const std::exception& failure) {
        std::cerr << "launcher_bench: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
