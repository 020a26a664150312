#include "platform/gnome/RegistryMessages.h"

#include <dbus/dbus.h>

#include <cstring>

namespace platform::gnome {

namespace {
// Reads a (so) structure at `iterator`.
std::optional<AccessibleReference> referenceAt(DBusMessageIter* iterator)
{
    if (dbus_message_iter_get_arg_type(iterator) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    DBusMessageIter fields;
    dbus_message_iter_recurse(iterator, &fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING)
        return std::nullopt;
    const char* busName = nullptr;
    dbus_message_iter_get_basic(&fields, &busName);
    if (!dbus_message_iter_next(&fields) || dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH)
        return std::nullopt;
    const char* path = nullptr;
    dbus_message_iter_get_basic(&fields, &path);
    return AccessibleReference { busName, path };
}

bool startsWithWord(const char* text, const char* word)
{
    const auto length = std::strlen(word);
    return std::strncmp(text, word, length) == 0 && (text[length] == '\0' || text[length] == ':');
}
} // namespace

std::optional<ChildChange> childChange(DBusMessage* signal)
{
    DBusMessageIter arguments;
    if (!dbus_message_iter_init(signal, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_STRING)
        return std::nullopt;
    const char* kind = nullptr;
    dbus_message_iter_get_basic(&arguments, &kind);
    const bool added = startsWithWord(kind, "add");
    if (!added && !startsWithWord(kind, "remove"))
        return std::nullopt;
    // Past the two numbers to the data.
    for (int i = 0; i < 3; ++i)
        if (!dbus_message_iter_next(&arguments))
            return std::nullopt;
    if (dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    DBusMessageIter data;
    dbus_message_iter_recurse(&arguments, &data);
    auto child = referenceAt(&data);
    if (!child)
        return std::nullopt;
    return ChildChange { added, std::move(*child) };
}

std::vector<AccessibleReference> childrenIn(DBusMessage* reply)
{
    std::vector<AccessibleReference> children;
    DBusMessageIter arguments;
    if (!reply || !dbus_message_iter_init(reply, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_ARRAY)
        return children;
    DBusMessageIter each;
    dbus_message_iter_recurse(&arguments, &each);
    for (; dbus_message_iter_get_arg_type(&each) != DBUS_TYPE_INVALID; dbus_message_iter_next(&each))
        if (auto child = referenceAt(&each))
            children.push_back(std::move(*child));
    return children;
}

std::optional<std::string> stringPropertyIn(DBusMessage* reply)
{
    DBusMessageIter arguments;
    if (!reply || !dbus_message_iter_init(reply, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    DBusMessageIter inside;
    dbus_message_iter_recurse(&arguments, &inside);
    if (dbus_message_iter_get_arg_type(&inside) != DBUS_TYPE_STRING)
        return std::nullopt;
    const char* text = nullptr;
    dbus_message_iter_get_basic(&inside, &text);
    if (*text == '\0')
        return std::nullopt;
    return std::string(text);
}

} // namespace platform::gnome
