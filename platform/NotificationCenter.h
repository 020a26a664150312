#pragma once

#include "platform/Notification.h"

#include <functional>
#include <string_view>
#include <vector>

namespace platform {

// Hands notices to the observers that subscribed to their name, on the
// thread that posts them, in the order of subscription.
class NotificationCenter {
public:
    // From now on every notice called `name`, from `object` or from anyone
    // when `object` is null, is handed to observer->*selector.
    template <class Observer>
    void addObserver(Observer* observer, void (Observer::*selector)(const Notification&), std::string_view name, const Object* object)
    {
        addHandler(observer, [observer, selector](const Notification& notification) { (observer->*selector)(notification); },
            name, object);
    }

    // Drops the subscriptions of `observer` to `name` for `object`; a null
    // `object` drops them for every sender.
    void removeObserver(const void* observer, std::string_view name, const Object* object);

    void postNotification(const Notification& notification);

private:
    struct Subscription {
        const void* observer;
        String name;
        const Object* object;
        std::function<void(const Notification&)> handler;
        unsigned long serial;
    };
    void addHandler(const void* observer, std::function<void(const Notification&)> handler, std::string_view name, const Object* object);

    std::vector<Subscription> _subscriptions;
    unsigned long _nextSerial = 0;
};

} // namespace platform
