// Subscriptions and delivery of the notification centre.

#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::Notification;
using platform::NotificationCenter;
using platform::Object;

namespace {

// Adds nothing to Object: the tests need instances just for their identity, to tell one sender
// from another.
class Sender : public Object { };

struct Listener {
    std::string label;
    std::vector<std::string>* log;
    NotificationCenter* center = nullptr;
    // The observer that heard() unsubscribes, or null for a listener that just logs. When it is
    // set, center must be set too, since heard() dereferences that without a check.
    const void* dropOnNotice = nullptr;

    // Logs before it removes anything, so a listener that drops itself still leaves an entry for
    // the notice it is handling.
    void heard(const Notification& notification)
    {
        log->push_back(label + ":" + notification.name());
        if (dropOnNotice)
            center->removeObserver(dropOnNotice, "launch", nullptr);
    }
};

} // namespace

TEST(NotificationCenter, DeliversByNameAndSenderInTheOrderOfSubscription)
{
    NotificationCenter center;
    Sender a, b;
    std::vector<std::string> log;
    Listener anyone { "anyone", &log }, onlyA { "onlyA", &log }, quit { "quit", &log };
    // onlyA is declared after anyone but subscribed before it, so the expected order can come from
    // the subscriptions alone.
    center.addObserver(&onlyA, &Listener::heard, "launch", &a);
    center.addObserver(&anyone, &Listener::heard, "launch", nullptr);
    center.addObserver(&quit, &Listener::heard, "quit", nullptr);

    // Sender a reaches onlyA and anyone; b and the null sender each reach anyone alone. That makes
    // four entries, none from quit.
    center.postNotification(Notification("launch", &a));
    center.postNotification(Notification("launch", &b));
    center.postNotification(Notification("launch", nullptr));

    EXPECT_EQ(log, (std::vector<std::string> { "onlyA:launch", "anyone:launch", "anyone:launch", "anyone:launch" }));
}

TEST(NotificationCenter, RemovedObserversHearNothingMore)
{
    NotificationCenter center;
    Sender a;
    std::vector<std::string> log;
    Listener first { "first", &log }, second { "second", &log };
    center.addObserver(&first, &Listener::heard, "launch", nullptr);
    center.addObserver(&first, &Listener::heard, "quit", nullptr);
    center.addObserver(&second, &Listener::heard, "launch", &a);

    // Removal goes by name as well as observer: the "quit" subscription of first survives and
    // gives the single entry expected below.
    center.removeObserver(&first, "launch", nullptr);
    // No particular sender drops the subscriptions for every sender.
    center.removeObserver(&second, "launch", nullptr);
    center.postNotification(Notification("launch", &a));
    center.postNotification(Notification("quit", &a));

    EXPECT_EQ(log, (std::vector<std::string> { "first:quit" }));
}

TEST(NotificationCenter, ObserversDroppedDuringDeliveryAreSkipped)
{
    NotificationCenter center;
    std::vector<std::string> log;
    Listener later { "later", &log };
    Listener dropsLater { "dropsLater", &log, &center, &later };
    Listener dropsItself { "dropsItself", &log, &center };
    dropsItself.dropOnNotice = &dropsItself;
    // The order matters: dropsLater must be served before later, so that the removal falls within
    // the first delivery. Were later subscribed ahead of it, it would log once.
    center.addObserver(&dropsItself, &Listener::heard, "launch", nullptr);
    center.addObserver(&dropsLater, &Listener::heard, "launch", nullptr);
    center.addObserver(&later, &Listener::heard, "launch", nullptr);

    // In the first post dropsItself logs and leaves, then dropsLater logs and removes later before
    // its turn. In the second, dropsLater alone remains, and its repeated removal must do no harm.
    center.postNotification(Notification("launch", nullptr));
    center.postNotification(Notification("launch", nullptr));

    EXPECT_EQ(log, (std::vector<std::string> { "dropsItself:launch", "dropsLater:launch", "dropsLater:launch" }));
}
