#include "platform/AutoreleasePool.h"

#include <cstdlib>

namespace platform {

namespace {
AutoreleasePool* innermost = nullptr;

// Shared objects made while no pool is open are released at exit.
std::vector<std::function<void()>>& orphans()
{
    static auto* releases = [] {
        auto* list = new std::vector<std::function<void()>>;
        std::atexit([] {
            auto& all = orphans();
            while (!all.empty()) {
                auto release = std::move(all.back());
                all.pop_back();
                release();
            }
        });
        return list;
    }();
    return *releases;
}
} // namespace

AutoreleasePool::AutoreleasePool()
    : _outer(innermost)
{
    innermost = this;
}

AutoreleasePool::~AutoreleasePool()
{
    while (!_releases.empty()) {
        auto release = std::move(_releases.back());
        _releases.pop_back();
        release();
    }
    innermost = _outer;
}

void AutoreleasePool::adopt(std::function<void()> release)
{
    if (innermost)
        innermost->_releases.push_back(std::move(release));
    else
        orphans().push_back(std::move(release));
}

} // namespace platform
