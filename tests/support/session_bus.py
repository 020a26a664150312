#!/usr/bin/python3
# What the tests ask of the session's bus and its accessibility bus, as a
# client of the session would, in the session that DBUS_SESSION_BUS_ADDRESS
# names.
#
#   session_bus.py where
#       Prints the bus's address, then the process id of its launcher (the
#       owner of org.a11y.Bus), a line each; asking starts the bus where
#       none runs.
#   session_bus.py listed NAME [SECONDS]
#       Prints "listed" once the registry lists an application called
#       NAME; ends with 1 when it has not within SECONDS (20). Asks the bus
#       that AT_SPI_BUS_ADDRESS names, where it is set.
#   session_bus.py owner NAME
#       Prints the unique name that owns NAME on the session bus, or
#       "none"; asking starts nothing.
#   session_bus.py start NAME
#       Has the session bus start the service NAME, as a call to that name
#       would; whether it then owns the name is not asked.
import os
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ROOT = "/org/a11y/atspi/accessible/root"
session = Gio.bus_get_sync(Gio.BusType.SESSION)


def ask(bus, destination, path, interface, method, arguments=None, reply=None):
    return bus.call_sync(destination, path, interface, method, arguments, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000).unpack()


def owner_of(name):
    try:
        return ask(session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                   GLib.Variant("(s)", (name,)), "(s)")[0]
    except GLib.Error:
        return None


def accessibility_bus():
    # As the toolkits do, the address in AT_SPI_BUS_ADDRESS where it is set.
    address = os.environ.get("AT_SPI_BUS_ADDRESS") or ask(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                          None, "(s)")[0]
    return address, Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)


def listed(name, seconds):
    _, bus = accessibility_bus()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        children = ask(bus, "org.a11y.atspi.Registry", ROOT, "org.a11y.atspi.Accessible", "GetChildren", None, "(a(so))")[0]
        for application, path in children:
            try:
                said = ask(bus, application, path, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")), "(v)")[0]
            except GLib.Error:
                continue
            if said == name:
                print("listed", flush=True)
                return
        time.sleep(0.05)
    sys.exit(1)


if sys.argv[1] == "where":
    address, _ = accessibility_bus()
    print(address)
    print(ask(session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
              GLib.Variant("(s)", ("org.a11y.Bus",)), "(u)")[0], flush=True)
elif sys.argv[1] == "listed":
    listed(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 20)
elif sys.argv[1] == "start":
    try:
        ask(session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
            GLib.Variant("(su)", (sys.argv[2], 0)), "(u)")
    except GLib.Error:
        pass
elif sys.argv[1] == "owner":
    print(owner_of(sys.argv[2]) or "none", flush=True)
else:
    sys.exit(2)
