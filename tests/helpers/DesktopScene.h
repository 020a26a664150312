#pragma once

// A desktop for the real launcher: an X server with its window manager, the
// test's own view of it, a medium with the launcher at its root, Quillmere
// running, and a bystander window that has the focus to begin with.

#include "helpers/Medium.h"
#include "helpers/PipedProcess.h"
#include "helpers/XObserver.h"
#include "helpers/XServer.h"
#include "helpers/XTestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace helpers {

// Connected to the server, and no longer woken for `quiet`: only then is the
// launcher sure to listen and to be done with what came before. The observer
// keeps reading its events meanwhile.
bool waitUntilAsleep(XObserver& observer, pid_t pid, std::chrono::milliseconds quiet = std::chrono::milliseconds(150));

class DesktopScene : public testing::Test {
protected:
    void SetUp() override;

    // Gives the bystander the focus and forgets what was active before.
    void focusBystander();
    // The launcher on this desktop, its standard input on a pipe that its
    // installer inherits.
    std::unique_ptr<PipedProcess> startLauncher();
    bool waitUntilAsleep(pid_t pid, std::chrono::milliseconds quiet = std::chrono::milliseconds(150))
    {
        return helpers::waitUntilAsleep(observer, pid, quiet);
    }

    bool quillmereActive();
    bool quillmereWasActive() const;

    // x_test_client's arguments for a window of an application named Oberlune.
    static const std::vector<std::string> oberlune;

    XServer server;
    XObserver observer { server.display() };
    Medium medium { LauncherLayout::Bare };
    std::unique_ptr<XTestClient> quill;
    std::unique_ptr<XTestClient> bystander;
};

} // namespace helpers
