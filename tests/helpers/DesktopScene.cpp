#include "helpers/DesktopScene.h"

#include "helpers/ProcFacts.h"

#include <algorithm>
#include <chrono>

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
    // openbox now and then ignores the request, and the front then stays
    // where it was however long one waits: asked again until it holds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool focused = false;
    while (!focused && std::chrono::steady_clock::now() < deadline) {
        observer.activate(bystander->window());
        focused = observer.waitUntil([&] { return observer.activeWindow() == bystander->window(); }, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(focused);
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
