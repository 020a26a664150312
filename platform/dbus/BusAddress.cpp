#include "platform/dbus/BusAddress.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>

namespace platform::dbus {

bool namesLocalSocketsOnly(std::string_view address)
{
    const std::string text(address);
    DBusAddressEntry** entries = nullptr;
    int count = 0;
    if (!dbus_parse_address(text.c_str(), &entries, &count, nullptr))
        return false;
    bool local = count > 0;
    for (int i = 0; i < count; ++i)
        local = local && std::strcmp(dbus_address_entry_get_method(entries[i]), "unix") == 0;
    dbus_address_entries_free(entries);
    return local;
}

std::optional<std::string> sessionBusAddress()
{
    // Only the session's own bus counts: without the variable libdbus would
    // go looking for one and could start a bus of its own.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !namesLocalSocketsOnly(address))
        return std::nullopt;
    return std::string(address);
}

} // namespace platform::dbus
