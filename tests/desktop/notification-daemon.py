#!/usr/bin/python3
# A stand-in desktop notification service for the window tests. It owns
# org.freedesktop.Notifications on the session bus given by DBUS_SESSION_BUS_ADDRESS and prints
# one JSON line per event on standard output: {"event": "ready"} once the name is ours, then
# {"event": "notify", "app", "summary", "body", "id"} for every notification it is handed.
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg name="app_name" direction="in" type="s"/>
      <arg name="replaces_id" direction="in" type="u"/>
      <arg name="app_icon" direction="in" type="s"/>
      <arg name="summary" direction="in" type="s"/>
      <arg name="body" direction="in" type="s"/>
      <arg name="actions" direction="in" type="as"/>
      <arg name="hints" direction="in" type="a{sv}"/>
      <arg name="expire_timeout" direction="in" type="i"/>
      <arg name="id" direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg name="id" direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg name="name" direction="out" type="s"/>
      <arg name="vendor" direction="out" type="s"/>
      <arg name="version" direction="out" type="s"/>
      <arg name="spec_version" direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"
last_id = 0


def say(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def on_call(connection, _sender, _path, _iface, method, params, invocation):
    global last_id
    if method == "Notify":
        app, replaces, _icon, summary, body, _actions, _hints, _timeout = params.unpack()
        if not replaces:
            last_id += 1
        nid = replaces or last_id
        say({"event": "notify", "app": app, "summary": summary, "body": body, "id": nid})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("selvaro-test", "Selvaro", "1.0", "1.2")))
    elif method == "CloseNotification":
        (nid,) = params.unpack()
        invocation.return_value(None)
        # 3: closed by a call to CloseNotification
        connection.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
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
