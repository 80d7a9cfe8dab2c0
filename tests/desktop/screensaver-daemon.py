#!/usr/bin/python3
# A stand-in screensaver service for the window tests. It owns org.freedesktop.ScreenSaver on the
# session bus given by DBUS_SESSION_BUS_ADDRESS and prints one JSON line per event on standard
# output: {"event": "ready"} once the name is ours, then {"event": "inhibit", "app", "reason",
# "cookie"} and {"event": "uninhibit", "cookie"} for every call it is handed.
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg name="application_name" direction="in" type="s"/>
      <arg name="reason_for_inhibit" direction="in" type="s"/>
      <arg name="cookie" direction="out" type="u"/>
    </method>
    <method name="UnInhibit"><arg name="cookie" direction="in" type="u"/></method>
  </interface>
</node>
"""
PATH = "/org/freedesktop/ScreenSaver"
NAME = "org.freedesktop.ScreenSaver"
last_cookie = 0


def say(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def on_call(_connection, _sender, _path, _iface, method, params, invocation):
    global last_cookie
    if method == "Inhibit":
        app, reason = params.unpack()
        last_cookie += 1
        say({"event": "inhibit", "app": app, "reason": reason, "cookie": last_cookie})
        invocation.return_value(GLib.Variant("(u)", (last_cookie,)))
    elif method == "UnInhibit":
        (cookie,) = params.unpack()
        say({"event": "uninhibit", "cookie": cookie})
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main():
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    loop = GLib.MainLoop()

    def on_bus(connection, _name):
        connection.register_object(PATH, info, on_call, None, None)

    def on_lost(_connection, _name):
        say({"event": "lost"})
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *_: say({"event": "ready"}), on_lost)
    loop.run()


if __name__ == "__main__":
    main()
