"""The real klient on a Wayland desktop: GNOME's compositor, mutter, run
headless with Xwayland beside it, as on a GNOME or KDE session today."""

import os
import shutil
import subprocess
import unittest

from lab import lan as lanmod
from lab.desktop import Klient, Mutter

# The text of the main window's log, as a screen reader reads it.
READ_LOG = r"""
import pyatspi
def find(node, depth=0):
    if node is None or depth > 8:
        return None
    if node.getRoleName() == "text" and node.name == "Dziennik zdarzeń":
        return node
    for child in node:
        hit = find(child, depth + 1)
        if hit is not None:
            return hit
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == "Klient":
        log = find(app)
        if log is not None:
            print(log.queryText().getText(0, -1))
"""


class OnWayland(unittest.TestCase):
    def setUp(self):
        if shutil.which("mutter") is None or shutil.which("Xwayland") is None:
            print("SKIP: mutter and Xwayland are not installed; the README's test command installs them.")
            raise SystemExit(lanmod.SKIP)
        self.lan, self.a, self.b = lanmod.two_stations(self)
        self.peer = self.b.socket(8760)
        self.desktop = Mutter(self.a)

    def test_placed_as_designed_through_xwayland(self):
        # Both displays there and no platform chosen: the station is an X11 client.
        k = Klient(self.a, desktop=self.desktop)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])
        lanmod.wait_for(lambda: self.desktop.visible_frame(k.main) == (235, 377, 340, 314), 10,
                        what="the main window's frame at 235, 377, 340 x 314")
        win = k.search()
        lanmod.recv(self.peer)
        lanmod.wait_for(lambda: self.desktop.visible_frame(win)[:2] == (235, 377), 10,
                        what="Select Partner at the main window's corner")

    def test_native_when_chosen(self):
        d = self.desktop
        d.accessibility_bus()
        env = dict(d.env, QT_QPA_PLATFORM="wayland", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        log = os.path.join(self.lan.tmp, "native.log")
        with open(log, "w") as out:
            station = self.a.popen([os.environ["KLIENT_BINARY"]], env=env, stdout=out, stderr=subprocess.STDOUT)

        def read_log():
            return d.x("/usr/bin/python3", "-c", READ_LOG, check=False).strip()
        lanmod.wait_for(lambda: read_log().startswith("I'm (10.77.0.1) stacja-a"), 20, what="the greeting")
        # Not on the X display: a native Wayland window.
        self.assertFalse(d.windows("^Klient$"))

        self.peer.sendto(bytes.fromhex("00001234"), (self.a.ip, 8760))
        data, (ip, _) = lanmod.recv(self.peer)
        self.assertEqual((data, ip), (bytes.fromhex("01000000"), self.a.ip))
        self.peer.sendto(bytes.fromhex("10000000") + b"siema", (self.a.ip, 8760))
        lanmod.wait_for(lambda: read_log().endswith("10.77.0.2->siema"), 10, what="the message in the log")
        self.assertIsNone(station.poll())


if __name__ == "__main__":
    lanmod.main()
