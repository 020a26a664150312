#!/usr/bin/python3
# Plays a peer on the accessibility bus that is not the registry: tells the
# process LAUNCHER_PID alone, as the registry tells everyone, that the
# application in process APPLICATION_PID has just registered.
#
#   forge_registration.py LAUNCHER_PID APPLICATION_PID
#
# Runs in the session that DBUS_SESSION_BUS_ADDRESS names. Prints "sent"
# once the signal is out; ends with 1 when either process is not on the
# accessibility bus within 20 s.
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

launcher_pid, application_pid = int(sys.argv[1]), int(sys.argv[2])
session = Gio.bus_get_sync(Gio.BusType.SESSION)
address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1).unpack()[0]
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)


def call(method, arguments, reply):
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, arguments,
                         GLib.VariantType(reply), Gio.DBusCallFlags.NONE, -1).unpack()[0]


def names_of_processes():
    found = {}
    for name in call("ListNames", None, "(as)"):
        if name.startswith(":"):
            try:
                found[call("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")] = name
            except GLib.Error:
                pass
    return found


deadline = time.monotonic() + 20
while True:
    names = names_of_processes()
    if launcher_pid in names and application_pid in names:
        break
    if time.monotonic() > deadline:
        sys.exit(1)
    time.sleep(0.05)

child = GLib.Variant("(so)", (names[application_pid], "/org/a11y/atspi/accessible/root"))
bus.emit_signal(names[launcher_pid], "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Event.Object", "ChildrenChanged",
                GLib.Variant("(siiva{sv})", ("add", 0, 0, child, {})))
bus.flush_sync(None)
print("sent", flush=True)
