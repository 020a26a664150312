# Reads sway's tree (swaymsg -t get_tree) on standard input and prints the
# app_id of the focused window, or the X11 class of an XWayland one (with
# --title, its title); nothing when no window has the focus.
import json
import sys

by_title = sys.argv[1:] == ["--title"]


def focused(node):
    if node.get("focused") and node.get("type") in ("con", "floating_con"):
        if by_title:
            return node.get("name")
        return node.get("app_id") or (node.get("window_properties") or {}).get("class")
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = focused(child)
        if found:
            return found
    return None


name = focused(json.load(sys.stdin))
if name:
    print(name)
