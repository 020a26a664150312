#pragma once

#include "platform/Object.h"
#include "platform/Path.h"

#include <map>
#include <optional>
#include <string_view>

namespace platform {

// String values under string keys.
class Dictionary {
public:
    std::optional<String> objectForKey(std::string_view key) const;
    void setObjectForKey(String object, String key);

private:
    std::map<String, String, std::less<>> _entries;
};

// A notice: what happened (its name), who says so (its object, possibly
// none) and the details under string keys.
class Notification {
public:
    Notification(String name, const Object* object, Dictionary userInfo = {})
        : _name(std::move(name))
        , _object(object)
        , _userInfo(std::move(userInfo))
    {
    }

    const String& name() const { return _name; }
    const Object* object() const { return _object; }
    const Dictionary& userInfo() const { return _userInfo; }

private:
    String _name;
    const Object* _object;
    Dictionary _userInfo;
};

} // namespace platform
