#!/usr/bin/python3
# What a StatusNotifierItem host sees of the items of one process, and a menu item chosen the
# way a host chooses it: over the session bus, from a connection of its own.
#
#   sni_menu.py show PID          one line per item of PID:
#                                   item SERVICE PATH
#                                   menu OBJECTPATH
#                                   entry ID TYPE LABEL   (one per top-level menu entry)
#   sni_menu.py click PID LABEL   AboutToShow on the menu, then Event(ID, "clicked") on the
#                                 entry labelled LABEL
#   sni_menu.py context PID X Y   ContextMenu(X, Y) on the item, as a host that shows no menu
#                                 of its own asks for one
#
# Exit status 0 when done, 1 when the process has no item or the menu no such entry, 2 on a
# bus error.
import sys

import dbus

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


def items_of(bus, pid):
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
    names = watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPS)
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    found = []
    for name in names:
        name = str(name)
        service, _, path = name.partition("/")
        path = "/" + path if path else "/StatusNotifierItem"
        try:
            owner_pid = int(daemon.GetConnectionUnixProcessID(service, dbus_interface="org.freedesktop.DBus"))
        except dbus.DBusException:
            continue
        if owner_pid == pid:
            found.append((service, path))
    return found


def entries(bus, service, menu_path):
    menu = bus.get_object(service, menu_path)
    _, layout = menu.GetLayout(0, 1, dbus.Array([], signature="s"), dbus_interface=MENU)
    out = []
    for child in layout[2]:
        ident, props = int(child[0]), child[1]
        kind = str(props.get("type", "standard"))
        label = str(props.get("label", ""))
        out.append((ident, kind, label))
    return out


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("show", "click", "context"):
        print(__doc__, file=sys.stderr)
        return 2
    bus = dbus.SessionBus()
    pid = int(sys.argv[2])
    found = items_of(bus, pid)
    if not found:
        print("no item of process %d" % pid, file=sys.stderr)
        return 1
    for service, path in found:
        item = bus.get_object(service, path)
        if sys.argv[1] == "context":
            item.ContextMenu(dbus.Int32(int(sys.argv[3])), dbus.Int32(int(sys.argv[4])), dbus_interface=ITEM)
            return 0
        menu_path = str(item.Get(ITEM, "Menu", dbus_interface=PROPS))
        if sys.argv[1] == "show":
            print("item", service, path)
            print("menu", menu_path)
            if menu_path != "/NO_DBUSMENU":
                for ident, kind, label in entries(bus, service, menu_path):
                    print("entry", ident, kind, label)
            continue
        if menu_path == "/NO_DBUSMENU":
            continue
        wanted = sys.argv[3]
        for ident, kind, label in entries(bus, service, menu_path):
            if label.replace("_", "") == wanted:
                menu = bus.get_object(service, menu_path)
                menu.AboutToShow(0, dbus_interface=MENU)
                menu.Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
                return 0
    if sys.argv[1] == "click":
        print("no entry %r" % sys.argv[3], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except dbus.DBusException as e:
        print(e, file=sys.stderr)
        sys.exit(2)
