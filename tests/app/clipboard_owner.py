#!/usr/bin/python3
"""Owns the clipboard with text and a picture at once, until killed.

usage: clipboard_owner.py TEXT PNG-FILE
Prints READY once it owns the clipboard.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf, Gtk  # noqa: E402

text, png = sys.argv[1], sys.argv[2]
pixbuf = GdkPixbuf.Pixbuf.new_from_file(png)
window = Gtk.Invisible()
clipboard = Gdk.Atom.intern("CLIPBOARD", False)
# The text targets GTK offers for text, then the picture as PNG.
TEXT_TARGETS = ["UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"]
IMAGE_TARGETS = ["image/png"]


def on_get(_widget, selection, info, _time):
    if info == 0:
        selection.set_text(text, -1)
    else:
        selection.set_pixbuf(pixbuf)


window.connect("selection-get", on_get)
if not Gtk.selection_owner_set(window, clipboard, Gdk.CURRENT_TIME):
    sys.exit("cannot own the clipboard")
for info, names in enumerate([TEXT_TARGETS, IMAGE_TARGETS]):
    for name in names:
        Gtk.selection_add_target(window, clipboard, Gdk.Atom.intern(name, False), info)
print("READY", flush=True)
Gtk.main()
