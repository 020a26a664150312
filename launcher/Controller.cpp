#include "launcher/Controller.h"

#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/Pipe.h"
#include "platform/RunningApplication.h"
#include "platform/Task.h"
#include "platform/Workspace.h"

#include <string_view>

namespace {
constexpr std::string_view installFolderSuffix = "/Software/Install";
constexpr std::string_view installerBundleName = "Oberlune.app";
constexpr std::string_view companionBundleIdentifier = "com.jorvo.Quillmere";
} // namespace

using namespace platform;

Controller::Controller()
    : _rootPath(std::nullopt)
{
}

void Controller::applicationDidFinishLaunching(const Notification&)
{
    // Subscribe before anything runs, so the installer's own launch is heard.
    _center = &Workspace::sharedWorkspace().notificationCenter();
    _center->addObserver(this, &Controller::noteLaunch, WorkspaceDidLaunchApplicationNotification, nullptr);

    auto installerPath = getOberlunePath();
    taskLaunch(installerPath);
}

std::optional<String> Controller::getOberlunePath()
{
    _rootPath = stringByDeletingLastPathComponent(Bundle::mainBundle().bundlePath());
    auto installFolder = stringByAppendingPathComponent(*_rootPath, installFolderSuffix);

    // The first item of that name in the listing's order.
    auto subpaths = FileManager::defaultManager().subpathsNamedAtPath(installFolder, installerBundleName);
    if (!subpaths)
        return std::nullopt;
    auto subpath = subpaths->objectEnumerator().nextObject();
    if (!subpath)
        return std::nullopt;
    return stringByAppendingPathComponent(installFolder, *subpath);
}

void Controller::taskLaunch(const std::optional<String>& installerPath)
{
    auto pipe = Pipe::pipe();
    auto task = std::make_unique<Task>();
    if (!installerPath)
        return;

    auto bundle = Bundle::bundleWithPath(*installerPath);
    auto executablePath = bundle ? bundle->executablePath() : std::nullopt;
    if (executablePath) {
        task->setLaunchPath(*executablePath);
        task->setStandardOutput(*pipe);
        // An installer that cannot be started ends the launcher here, with
        // status 126, or 127 when the file is missing. One that another
        // launcher is running already is not started twice: the task has
        // ended at once, with nothing in the pipe.
        task->launch();
        task->waitUntilExit();
        // Empty output is still data. No value means the read itself failed,
        // and then the launcher stays.
        const std::optional<Data> remainingOutput = pipe->fileHandleForReading().availableData();
        if (!remainingOutput.has_value())
            return;
    }
    Application::sharedApplication().terminate(this);
}

void Controller::noteLaunch(const Notification& notification)
{
    auto launchedName = notification.userInfo().objectForKey(ApplicationNameKey);
    auto expectedName = stringByDeletingPathExtension(installerBundleName);
    if (!isEqualToString(launchedName, expectedName))
        return;

    auto applications = RunningApplication::runningApplicationsWithBundleIdentifier(companionBundleIdentifier);
    if (applications.count() == 0)
        return;
    applications.objectAtIndex(0).activateWithOptions(ApplicationActivateIgnoringOtherApps);
}

Controller::~Controller()
{
    if (_center)
        _center->removeObserver(this, WorkspaceDidLaunchApplicationNotification, nullptr);
}
