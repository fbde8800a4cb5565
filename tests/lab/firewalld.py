"""firewalld in a station's namespace, as a Fedora or openSUSE desktop runs
it: with a system bus of its own, in a mount namespace where /run is the
station's alone, so that neither the bus's socket nor firewalld's pid file
is the machine's. Whatever the station starts afterwards runs there too."""

import subprocess

from . import system_bus
from .lan import wait_for


def start(station):
    """The station's system bus, then firewalld on it with its default zone
    (public: 8760 closed); returns once it runs. No service is started on
    demand, so nothing runs that the LAN does not end."""
    system_bus.start(station)
    station.popen(["firewalld", "--nofork"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: cmd(station, "--state", check=False) == "running", 30, interval=0.2, what="firewalld")


def cmd(station, *args, check=True):
    """firewall-cmd in the station, its output."""
    return station.run(["firewall-cmd", *args], check=check).stdout.strip()
