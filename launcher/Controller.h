#pragma once

#include "platform/Application.h"
#include "platform/NotificationCenter.h"
#include "platform/Object.h"
#include "platform/Path.h"

#include <optional>

// The launcher's one object: finds the installer on the medium, runs it,
// ends with it, and brings Quillmere to the front whenever the desktop
// announces that Oberlune was launched.
class Controller : public platform::Object, public platform::ApplicationDelegate {
public:
    Controller();
    void applicationDidFinishLaunching(const platform::Notification& notification) override;
    std::optional<platform::String> getOberlunePath();
    void taskLaunch(const std::optional<platform::String>& installerPath);
    void noteLaunch(const platform::Notification& notification);
    ~Controller() override;

private:
    std::optional<platform::String> _rootPath;
    platform::NotificationCenter* _center = nullptr;
};
