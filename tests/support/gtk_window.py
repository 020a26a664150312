#!/usr/bin/python3
# A real GTK3 application with one window, for the tests' desktops.
#
#   gtk_window.py NAME [--application-id ID] [--title TITLE] [--no-focus-on-map]
#
# GTK3 gives its toplevels the program name as their Wayland app_id (and as
# the X11 class), whatever the application id, so NAME is set as the
# program name (and, exactly, as the X11 class): what a GTK3 program
# installed under that name would carry.
# With --application-id it is a Gtk.Application that owns ID on the session
# bus. It prints "shown" once the window is mapped, "activated" when asked
# to come forward again, and ends when a line "exit" or the end of its
# standard input comes.
import argparse
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gio, Gtk  # noqa: E402

arguments = argparse.ArgumentParser()
arguments.add_argument("name")
arguments.add_argument("--application-id")
arguments.add_argument("--title")
arguments.add_argument("--no-focus-on-map", action="store_true")
options = arguments.parse_args()

GLib.set_prgname(options.name)
# On X11 GTK would make the class the name with a capital first letter;
# the tests' names are to reach every desktop exactly as given.
Gdk.set_program_class(options.name)


def show(application=None):
    window = Gtk.ApplicationWindow(application=application) if application else Gtk.Window()
    window.set_title(options.title or options.name)
    window.set_default_size(320, 200)
    window.set_focus_on_map(not options.no_focus_on_map)
    window.connect("map-event", lambda *_: print("shown", flush=True) and False)
    window.connect("destroy", lambda *_: quit_all())
    window.show_all()
    return window


def quit_all():
    if application:
        application.quit()
    else:
        Gtk.main_quit()


def on_input(fd, condition):
    line = os.read(fd, 4096) if condition & GLib.IO_IN else b""
    if not line or b"exit" in line:
        quit_all()
        return False
    return True


GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)

windows = []


# As a GTK3 application would: the first activation opens its window, a
# later one (org.freedesktop.Application.Activate) presents it again.
def activate(app):
    if windows:
        print("activated", flush=True)
        windows[0].present()
    else:
        windows.append(show(app))


application = None
if options.application_id:
    application = Gtk.Application(application_id=options.application_id, flags=Gio.ApplicationFlags.FLAGS_NONE)
    application.connect("activate", activate)
    sys.exit(application.run([sys.argv[0]]))
else:
    show()
    Gtk.main()
