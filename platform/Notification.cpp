#include "platform/Notification.h"

namespace platform {

std::optional<String> Dictionary::objectForKey(std::string_view key) const
{
    auto found = _entries.find(key);
    if (found == _entries.end())
        return std::nullopt;
    return found->second;
}

void Dictionary::setObjectForKey(String object, String key)
{
    _entries.insert_or_assign(std::move(key), std::move(object));
}

} // namespace platform
