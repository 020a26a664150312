#include "launcher/Controller.h"
#include "platform/Application.h"
#include "platform/AutoreleasePool.h"

#include <memory>

int main(int, char**, char**)
{
    platform::AutoreleasePool pool;
    {
        auto controller = std::make_unique<Controller>();
        auto& application = platform::Application::sharedApplication();
        application.setDelegate(controller.get());
        application.run();
        application.setDelegate(nullptr);
    }
    return 0;
}
