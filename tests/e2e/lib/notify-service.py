#!/usr/bin/env python3
"""A stand-in for the desktop's notification service: owns org.freedesktop.Notifications on the
session bus that DBUS_SESSION_BUS_ADDRESS names, answers as a notification daemon does, and reports
every call on stdout as one JSON line:

  {"ready": true}                                   once the name is owned
  {"call": "Notify", "id": N, "app": ..., "replaces": ..., "icon": ..., "title": ..., "body": ...,
   "actions": [...], "hints": {...}, "timeout": ...}
  {"call": "CloseNotification", "id": N}

Lines on stdin act as the user would:

  invoke ID [KEY]    the user clicked notification ID: ActionInvoked(ID, KEY or "default"), then
                     NotificationClosed(ID, 2) as a daemon does once the notification goes
  dismiss ID         the user closed it: NotificationClosed(ID, 2)

Needs the Debian packages python3-dbus and python3-gi (scripts/bootstrap installs them).
"""
import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def say(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def plain(value):
    """D-Bus values as JSON values."""
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, int)):
        return int(value)
    if isinstance(value, (dbus.Double, float)):
        return float(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    return str(value)


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "tamsel tests", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, title, body, actions, hints, timeout):
        nid = int(replaces) if replaces else self.next_id
        if not replaces:
            self.next_id += 1
        say({"call": "Notify", "id": nid, "app": str(app), "replaces": int(replaces), "icon": str(icon),
             "title": str(title), "body": str(body), "actions": plain(actions), "hints": plain(hints),
             "timeout": int(timeout)})
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        say({"call": "CloseNotification", "id": int(nid)})
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service = Service(bus)
    loop = GLib.MainLoop()

    def on_line(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) >= 2 and words[0] == "invoke":
            service.ActionInvoked(dbus.UInt32(int(words[1])), words[2] if len(words) > 2 else "default")
            service.NotificationClosed(dbus.UInt32(int(words[1])), dbus.UInt32(2))
        elif len(words) == 2 and words[0] == "dismiss":
            service.NotificationClosed(dbus.UInt32(int(words[1])), dbus.UInt32(2))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    say({"ready": True, "name": str(name.get_name())})
    loop.run()


if __name__ == "__main__":
    main()
