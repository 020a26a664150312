#!/usr/bin/python3
# A GTK 4 application (a Gtk.Application) whose program name is argv[1],
# with one window, until it is ended. GTK takes the class part of WM_CLASS
# and the Wayland app_id from the program name.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

GLib.set_prgname(sys.argv[1])
# Not unique: it needs no session bus, and another may run beside it.
app = Gtk.Application(application_id="com.jorvo.tests." + sys.argv[1], flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect("activate", lambda app: Gtk.ApplicationWindow(application=app, title=sys.argv[1]).present())
app.run([])
