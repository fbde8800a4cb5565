"""A system bus of a station's own, in a mount namespace where /run is the
station's alone, so that neither the bus's socket nor the pid files of the
services on it are the machine's. Whatever the station starts afterwards
runs there too, and finds the bus at its usual place."""

import os
import subprocess
import threading

from .lan import wait_for

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def start(station):
    """The bus; returns once it listens. Start before the station's desktop."""
    config = os.path.join(station.lan.tmp, f"system-bus-{station.ns}.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG)
    bus = station.popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                         f"mount -t tmpfs tmpfs /run && mkdir -p /run/dbus && "
                         f"exec dbus-daemon --config-file={config} --nofork --nopidfile"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    inside = ["nsenter", "-t", str(bus.pid), "-m", "-n", "-u", "--"]
    wait_for(lambda: subprocess.run(inside + ["test", "-S", "/run/dbus/system_bus_socket"]).returncode == 0, 10,
             what="the station's system bus")
    station.prefix = lambda: list(inside)
    station.system_bus = True


def avahi(station, *args):
    """The test's Avahi server (tests/avahi_server.cpp) on the station's bus,
    with args, once it owns its name; its asked lists the addresses it was
    asked about."""
    server = station.popen([os.environ["AVAHI_SERVER"], *args], stdout=subprocess.PIPE, text=True)
    if server.stdout.readline().strip() != "READY":
        raise RuntimeError("the test's Avahi server did not start")
    server.asked = []

    def read():
        for line in server.stdout:
            server.asked.append(line.strip())
    threading.Thread(target=read, daemon=True).start()
    return server
