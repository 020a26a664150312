// Makes a desktop session with the tests' own helpers, as a desktop test
// does, with a client in it that would never end by itself, says "ready"
// on standard output and waits to be killed: for the check that a test
// killed with SIGKILL, as ctest ends one at its timeout, leaves nothing of
// its session behind.
//
//   hold_session sway|kwin|gnome|gnome-shell-x11
//
// sway gets an X client too, so that its XWayland, which starts on demand,
// runs; KWin is started with its XWayland. Ends with 1 when the session
// cannot be made, 2 on bad arguments.

#include "helpers/PipedProcess.h"
#include "helpers/WaylandCompositor.h"
#include "helpers/XServer.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

using helpers::PipedProcess;
using helpers::WaylandCompositor;

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::string kind = argv[1];
    try {
        std::unique_ptr<WaylandCompositor> compositor;
        std::unique_ptr<helpers::XServer> server;
        std::unique_ptr<PipedProcess> client;
        std::unique_ptr<PipedProcess> xClient;
        if (kind == "gnome-shell-x11") {
            server = std::make_unique<helpers::XServer>(helpers::WindowManager::GnomeShell);
            client = std::make_unique<PipedProcess>("/bin/sleep", PipedProcess::Options { .arguments = { "infinity" }, .environment = server->sessionVariables() });
        } else {
            auto which = kind == "sway" ? WaylandCompositor::Kind::Sway
                : kind == "kwin"        ? WaylandCompositor::Kind::KWin
                : kind == "gnome"       ? WaylandCompositor::Kind::Gnome
                                        : throw std::invalid_argument(kind);
            compositor = std::make_unique<WaylandCompositor>(which, which == WaylandCompositor::Kind::KWin);
            // sway's XWayland runs while it has a client.
            if (which == WaylandCompositor::Kind::Sway) {
                xClient = compositor->start(compositor->share(SUPPORT_DIR "/x_test_client"), { .pipeInput = true, .pipeOutput = true });
                if (!xClient->readLine(std::chrono::seconds(60)))
                    throw std::runtime_error("no X window");
            }
            client = compositor->start("/bin/sleep", { .arguments = { "infinity" } });
        }
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    } catch (const std::invalid_argument&) {
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hold_session: %s\n", error.what());
        return 1;
    }
}
