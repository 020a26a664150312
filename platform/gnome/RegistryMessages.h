#pragma once

#include <compare>
#include <optional>
#include <string>
#include <vector>

struct DBusMessage;

// What the accessibility registry and the applications on its bus say, as
// the launcher reads it. Anything not of the expected shape reads as
// nothing: any peer on that bus may send us anything.
namespace platform::gnome {

// An accessible object as AT-SPI names one: the bus name of the
// application that serves it and its path there.
struct AccessibleReference {
    std::string busName;
    std::string path;
    auto operator<=>(const AccessibleReference&) const = default;
};

struct ChildChange {
    bool added;
    AccessibleReference child;
};

// A child added to the desktop or removed from it: the registry's
// ChildrenChanged says "add" or "remove" (with a detail after a colon,
// where some toolkits put one) and carries the child's reference as its
// data.
std::optional<ChildChange> childChange(DBusMessage* signal);

// The references in a reply to GetChildren.
std::vector<AccessibleReference> childrenIn(DBusMessage* reply);

// The string that a reply to Properties.Get carries, where it is one and
// not empty.
std::optional<std::string> stringPropertyIn(DBusMessage* reply);

} // namespace platform::gnome
