#include "helpers/SessionBus.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace helpers {

SessionBus::SessionBus(const std::vector<std::string>& environment, const std::string& errorLog)
{
    // The address comes on a pipe of its own: the services the bus starts
    // inherit its standard output, and would block on one nobody reads.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    std::string said;
    try {
        PipedProcess::Options options;
        // Its socket in a folder that goes with it: the configuration's
        // /tmp would keep the socket of a daemon that was killed. Others
        // may enter it, as they may reach a socket in /tmp.
        ::chmod(_folder.path().c_str(), 0755);
        options.arguments = { "--session", "--nofork", "--nopidfile", "--address=unix:dir=" + _folder.path(),
            "--print-address=" + std::to_string(report[1]) };
        options.environment = environment;
        options.environment.push_back(_reaper.mark());
        options.errorLog = errorLog;
        options.keepOpen = { report[1] };
        _daemon = std::make_unique<PipedProcess>("/usr/bin/dbus-daemon", options);
        ::close(report[1]);
        report[1] = -1;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (said.find('\n') == std::string::npos)
            if (readMore(report[0], said, deadline) != Read::More)
                throw std::runtime_error("dbus-daemon did not give its address");
    } catch (...) {
        ::close(report[0]);
        if (report[1] >= 0)
            ::close(report[1]);
        throw;
    }
    ::close(report[0]);
    _address = said.substr(0, said.find('\n'));
}

} // namespace helpers
