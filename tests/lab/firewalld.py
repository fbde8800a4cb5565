"""firewalld in a station's namespace, as a Fedora or openSUSE desktop runs
it: with a system bus of its own, in a mount namespace where /run is the
station's alone, so that neither the bus's socket nor firewalld's pid file
is the machine's. Whatever the station starts afterwards runs there too."""

import os
import subprocess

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
    """The bus, then firewalld on it with its default zone (public: 8760
    closed); returns once it runs. No service is started on demand, so
    nothing runs that the LAN does not end."""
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
    station.popen(["firewalld", "--nofork"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: cmd(station, "--state", check=False) == "running", 30, interval=0.2, what="firewalld")


def cmd(station, *args, check=True):
    """firewall-cmd in the station, its output."""
    return station.run(["firewall-cmd", *args], check=check).stdout.strip()
