#pragma once

#include <functional>
#include <vector>

namespace platform {

// The scope of one run of the program. The process's shared platform objects
// (the application, the workspace and its display connection, the run loop)
// are created on first use and released, newest first, when the innermost
// open pool ends, so everything they hold is closed before main returns.
// Without an open pool they live until the process exits.
class AutoreleasePool {
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

    // Hands the release of a shared object to the innermost open pool.
    static void adopt(std::function<void()> release);

private:
    AutoreleasePool* _outer;
    std::vector<std::function<void()>> _releases;
};

// The one instance of T, created on first use and released with the pool
// that was innermost then. T names this function a friend to keep its
// constructor private.
template <class T>
T& sharedInstance()
{
    static T* instance = nullptr;
    if (!instance) {
        instance = new T;
        AutoreleasePool::adopt([] {
            delete instance;
            instance = nullptr;
        });
    }
    return *instance;
}

} // namespace platform
