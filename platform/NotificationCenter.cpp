#include "platform/NotificationCenter.h"

#include <algorithm>

namespace platform {

void NotificationCenter::addHandler(const void* observer, std::function<void(const Notification&)> handler, std::string_view name,
    const Object* object)
{
    _subscriptions.push_back({ observer, String(name), object, std::move(handler), _nextSerial++ });
}

void NotificationCenter::removeObserver(const void* observer, std::string_view name, const Object* object)
{
    std::erase_if(_subscriptions, [&](const Subscription& s) {
        return s.observer == observer && s.name == name && (!object || s.object == object);
    });
}

void NotificationCenter::postNotification(const Notification& notification)
{
    // A handler may subscribe or unsubscribe while the notice goes round:
    // work from the serials present now, and skip any dropped meanwhile.
    std::vector<unsigned long> due;
    for (const auto& s : _subscriptions)
        if (s.name == notification.name() && (!s.object || s.object == notification.object()))
            due.push_back(s.serial);
    for (auto serial : due) {
        auto found = std::find_if(_subscriptions.begin(), _subscriptions.end(), [&](const Subscription& s) { return s.serial == serial; });
        if (found == _subscriptions.end())
            continue;
        auto handler = found->handler;
        handler(notification);
    }
}

} // namespace platform
