#!/usr/bin/python3
"""A StatusNotifierItem watcher with a host registered, on the session bus.

What a desktop's panel offers to programs that show a tray icon over D-Bus
(KDE, GNOME with its AppIndicator extension): the service
org.kde.StatusNotifierWatcher, reporting a host as present. Every item that
registers is written to standard output as one line "item SERVICE PATH", so
a test can then read the item's menu and drive it over the bus itself.
"""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACCIA = "org.kde.StatusNotifierWatcher"
INTROSPEZIONE = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


class Osservatore(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.voci = []

    @dbus.service.method(INTERFACCIA, in_signature="s", out_signature="", sender_keyword="mittente")
    def RegisterStatusNotifierItem(self, servizio, mittente=None):
        percorso = "/StatusNotifierItem"
        if servizio.startswith("/"):
            percorso, servizio = servizio, mittente
        self.voci.append(servizio)
        print("item", servizio, percorso, mittente, flush=True)
        self.StatusNotifierItemRegistered(servizio)

    @dbus.service.method(INTERFACCIA, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, servizio):
        pass

    @dbus.service.signal(INTERFACCIA, signature="s")
    def StatusNotifierItemRegistered(self, servizio):
        pass

    @dbus.service.signal(INTERFACCIA, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    # Qt reads the properties through an introspected proxy: they must be
    # in the introspection data, which dbus-python does not write for them.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPEZIONE

    def _proprieta(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.voci, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interfaccia, nome):
        return self._proprieta()[nome]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interfaccia):
        return self._proprieta()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    osservatore = Osservatore(bus)
    nome = dbus.service.BusName(INTERFACCIA, bus)
    print("pronto", flush=True)
    osservatore.StatusNotifierHostRegistered()
    GLib.MainLoop().run()
    del nome


if __name__ == "__main__":
    sys.exit(main())
