#pragma once

#include "platform/Notification.h"
#include "platform/Object.h"

#include <string_view>

namespace platform {

inline constexpr std::string_view ApplicationDidFinishLaunchingNotification = "NSApplicationDidFinishLaunchingNotification";

class ApplicationDelegate {
public:
    // Called once by run(), on the main thread, before the loop first sleeps.
    virtual void applicationDidFinishLaunching(const Notification& notification) = 0;

protected:
    ~ApplicationDelegate() = default;
};

// The process's application: no window, no menu, just the main run loop.
class Application : public Object {
public:
    // The first call also opens /dev/null on any standard stream that the
    // process was started without.
    static Application& sharedApplication();

    // Not owned.
    void setDelegate(ApplicationDelegate* delegate) { _delegate = delegate; }

    // Tells the delegate that launching has finished, then runs the main
    // loop until terminate() is asked for; then returns.
    void run();

    // Ends run(), which returns as soon as the handler that asked is done.
    void terminate(const Object* sender);

private:
    Application() = default;
    template <class T>
    friend T& sharedInstance();

    ApplicationDelegate* _delegate = nullptr;
    bool _terminating = false;
};

} // namespace platform
