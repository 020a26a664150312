#!/usr/bin/env python3
"""Writes the seed corpus of window_properties_fuzzer.

The fuzzer reads its input through FuzzedDataProvider, which takes strings
from the front and numbers from the back; this lays the bytes out the same
way, so that each seed decodes to the six replies written here.
"""
import os
import struct

NONE, CARDINAL, WINDOW, STRING, OTHER = range(5)  # indices into the fuzzer's table
FORMATS = {8: 0, 16: 1, 32: 2, 0: 3}


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = []  # in the order the fuzzer takes them

    def byte(self, value):
        self.back.append(value & 0xFF)

    def word(self, value):
        self.back.extend(value.to_bytes(4, "big"))

    def text(self, value):
        self.front += value.replace(b"\\", b"\\\\") + b"\\|"

    def reply(self, value, type_=STRING, format_=8, bytes_after=0, value_len=None):
        self.byte(0)
        self.byte(type_)
        self.byte(0)
        self.byte(FORMATS[format_])
        if bytes_after:
            self.byte(1)
            self.word(bytes_after)
        else:
            self.byte(0)
        self.text(value)
        if value_len is None and format_ == 0:
            value_len = 0  # no unit to count an honest length in
        if value_len is None:
            self.byte(1)
        else:
            self.byte(0)
            self.word(value_len)
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def word32(value):
    return struct.pack("<I", value)


def window(pid=word32(4242), machine=b"host", leader=word32(0x200001), wm_class=b"oberlune\0Oberlune\0",
           gtk=b"com.jorvo.Quillmere", kde=b"com.jorvo.Quillmere.desktop", changes=None):
    """The six replies of one window; `changes` overrides header fields by property."""
    changes = changes or {}
    seed = Seed()
    for name, value, type_, format_ in (("pid", pid, CARDINAL, 32), ("machine", machine, STRING, 8),
                                        ("leader", leader, WINDOW, 32), ("wm_class", wm_class, STRING, 8),
                                        ("gtk", gtk, OTHER, 8), ("kde", kde, OTHER, 8)):
        fields = {"type_": type_, "format_": format_}
        fields.update(changes.get(name, {}))
        seed.reply(value, **fields)
    return seed.bytes()


SEEDS = {
    "quillmere": window(),
    "oberlune-no-ids": window(gtk=b"", kde=b""),
    "class-without-zeros": window(wm_class=b"Oberlune"),
    "class-latin1": window(wm_class=b"ober\xe9\0Ober\xe9lune\0"),
    "class-only-zeros": window(wm_class=b"\0\0\0"),
    "length-claims-more": window(changes={"wm_class": {"value_len": 0xFFFFFFFF}}),
    "more-after": window(changes={"machine": {"bytes_after": 12}}),
    "pid-as-8-bit": window(changes={"pid": {"format_": 8}}),
    "missing": window(changes={name: {"type_": NONE, "format_": 0} for name in ("pid", "machine", "leader", "wm_class", "gtk", "kde")}),
    "huge-text": window(gtk=b"x" * 5000),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "window_properties")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
