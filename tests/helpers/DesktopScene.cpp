#include "helpers/DesktopScene.h"

#include "helpers/ProcFacts.h"

#include <algorithm>

namespace helpers {

bool waitUntilAsleep(XObserver& observer, pid_t pid, std::chrono::milliseconds quiet)
{
    if (!observer.waitUntil([&] { return holdsSocket(pid); }))
        return false;
    return observer.waitUntil([&] {
        auto before = contextSwitches(pid);
        observer.watchFor(quiet);
        return contextSwitches(pid) == before;
    });
}

const std::vector<std::string> DesktopScene::oberlune = { "--class", classArgument("oberlune", "Oberlune") };

void DesktopScene::SetUp()
{
    quill = std::make_unique<XTestClient>(
        server, std::vector<std::string> { "--class", classArgument("quillmere", "Quillmere"), "--gtk-id", "com.jorvo.Quillmere" });
    bystander = std::make_unique<XTestClient>(server, std::vector<std::string> { "--class", classArgument("by", "Bystander") });
    focusBystander();
}

void DesktopScene::focusBystander()
{
    observer.activate(bystander->window());
    ASSERT_TRUE(observer.waitUntil([&] { return observer.activeWindow() == bystander->window(); }));
    observer.clearActiveHistory();
}

std::unique_ptr<PipedProcess> DesktopScene::startLauncher()
{
    PipedProcess::Options options;
    options.environment = { server.displayVariable() };
    options.pipeInput = true;
    return std::make_unique<PipedProcess>(medium.launcher(), options);
}

bool DesktopScene::quillmereActive()
{
    return observer.waitUntil([&] { return observer.activeWindow() == quill->window(); });
}

bool DesktopScene::quillmereWasActive() const
{
    const auto& history = observer.activeHistory();
    return std::find(history.begin(), history.end(), quill->window()) != history.end();
}

} // namespace helpers
