"""Two stations on one machine: each in a network namespace of its own on a
private bridge, both shown on your display. Close both windows (or press
Ctrl+C) to end; the namespaces are removed again. Run as root, keeping
DISPLAY and XAUTHORITY: sudo -E scripts/two-stations.sh"""

import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

from lab import lan as lanmod

BINARY = os.path.abspath(os.path.join(HERE, "..", "build", "klient"))


def main():
    if os.geteuid() != 0:
        sys.exit("Run as root (sudo -E keeps your DISPLAY): sudo -E scripts/two-stations.sh")
    if not os.environ.get("DISPLAY"):
        sys.exit("No DISPLAY: run this from a desktop session.")
    # Leave through the clean-up below on a plain kill too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with lanmod.Lan() as lan:
        stations = [lan.add_station("stacja-a", 1), lan.add_station("stacja-b", 2)]
        # Side by side, each search window clear of the other station.
        places = ["+40+120", "+700+120"]
        procs = [s.popen([BINARY, "-geometry", place], env=dict(os.environ)) for s, place in zip(stations, places)]
        print("stacja-a is 10.77.0.1, stacja-b is 10.77.0.2; close both windows to end.")
        try:
            while any(p.poll() is None for p in procs):
                time.sleep(0.5)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
