#!/usr/bin/python3
# Quillmere as the tests run it: a real GTK 3 application with the
# application id com.jorvo.Quillmere, on the session bus its environment
# names. It opens one window, then follows commands on standard input, one
# a line:
#   open        another window
#   iconify N   minimises window N (counted from 0 in opening order)
#   exit        ends the application (so does end of input)
# For each window it prints "window N XID" (XID in decimal) once the window
# is mapped.

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gio, GLib, Gtk, GdkX11  # noqa: E402,F401


class Quillmere(Gtk.Application):
    def __init__(self):
        super().__init__(application_id="com.jorvo.Quillmere", flags=Gio.ApplicationFlags.NON_UNIQUE)
        self.windows = []

    def do_activate(self):
        self.hold()
        self.open_window()
        GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, self.command)

    def open_window(self):
        index = len(self.windows)
        window = Gtk.ApplicationWindow(application=self, title="Quillmere %d" % index)
        window.set_default_size(320, 200)
        window.connect("map-event", self.mapped, index)
        self.windows.append(window)
        window.show_all()

    def mapped(self, window, event, index):
        print("window %d %d" % (index, window.get_window().get_xid()), flush=True)
        return False

    def command(self, channel, condition):
        line = sys.stdin.readline()
        words = line.split()
        if not line or words == ["exit"]:
            self.quit()
            return False
        if words == ["open"]:
            self.open_window()
        elif len(words) == 2 and words[0] == "iconify" and int(words[1]) < len(self.windows):
            self.windows[int(words[1])].iconify()
        return True


if __name__ == "__main__":
    sys.exit(Quillmere().run([sys.argv[0]]))
