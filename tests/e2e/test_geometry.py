"""Both windows' outer geometry as the program places and sizes them, under a window manager.

openbox frames every window (extents 1, 1, 20, 5 for the main window), and
tells the frame's size only after the window is shown. Geometry is read
from the X server: the frame window the manager made, and the client.
"""

import time
import unittest

from lab import lan as lanmod
from lab.desktop import Klient

MAIN_OUTER = (235, 377, 340, 314)


class UnderAWindowManager(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b = lanmod.two_stations(self)
        self.c = self.lan.add_station("stacja-c", 3)

    def outer_becomes(self, k, win, want, what):
        return lanmod.wait_for(lambda: k.desktop.frame(win)["outer"] == want or None, 5,
                               what=f"{what} at {want} (now {k.desktop.frame(win)})")

    def test_main_window(self):
        k = Klient(self.a, window_manager=True)
        self.outer_becomes(k, k.main, MAIN_OUTER, "the main window's frame")
        frame = k.desktop.frame(k.main)
        self.assertNotEqual(frame["client"][:2], frame["outer"][:2], "no frame: is the window manager running?")
        k.greeting()
        time.sleep(3)
        self.assertEqual(k.desktop.frame(k.main)["outer"], MAIN_OUTER, "the frame moved or grew later")

    def test_search_window(self):
        peers = [self.b.socket(8760), self.c.socket(8760)]
        k = Klient(self.a, window_manager=True)
        k.greeting()
        for round_ in range(3):  # the same place and heights every time: no creeping
            with self.subTest(round=round_):
                win = k.search()
                for p in peers:
                    lanmod.recv(p)
                corner = k.desktop.frame(k.main)["outer"][:2]
                self.outer_becomes(k, win, (*corner, 616, 63), "the search window with its own entry")
                # Painted before any other reply: its paint is held for the
                # replies only a frame. An unpainted window shows the black root.
                lanmod.wait_for(lambda: min(k.desktop.pixel(win, 400, 30)) > 128, 5,
                                what="the search window to be painted with its own entry alone")
                peers[0].sendto(b"\x01\x00\x00\x00", (self.a.ip, 8760))
                self.outer_becomes(k, win, (*corner, 616, 2 * 13 + 50), "two entries")
                peers[1].sendto(b"\x01\x00\x00\x00", (self.a.ip, 8760))
                self.outer_becomes(k, win, (*corner, 616, 3 * 13 + 50), "three entries")
                self.assertEqual(k.desktop.frame(win)["client"][2], 614, "the usual client width")
                # Painted again, grown: beside the main window's edge.
                lanmod.wait_for(lambda: min(k.desktop.pixel(win, 400, 30)) > 128, 5,
                                what="the search window to be painted")
                hints = k.desktop.x("xprop", "-id", win, "_MOTIF_WM_HINTS")
                # functions only (flags 1): move and resize, no close, minimise or maximise
                self.assertIn("= 0x1, 0x6,", hints)
                k.ok()
                lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        self.assertEqual(k.desktop.frame(k.main)["outer"], MAIN_OUTER)

        # The user moves the main window: the next search opens at its new corner.
        k.desktop.x("xdotool", "windowmove", k.main, "500", "200")
        moved = lanmod.wait_for(lambda: (lambda o: o if o[:2] != MAIN_OUTER[:2] else None)(
            k.desktop.frame(k.main)["outer"]), 5, what="the main window to move")
        win = k.search()
        self.outer_becomes(k, win, (*moved[:2], 616, 63), "the search window at the moved corner")

    def test_geometry_option(self):
        k = Klient(self.a, window_manager=True, args=["-geometry", "+600+100"])
        self.outer_becomes(k, k.main, (600, 100, 340, 314), "the main window where -geometry put it")
        k.greeting()


class WithoutAWindowManager(unittest.TestCase):
    def test_geometry_option(self):
        lan, a, b = lanmod.two_stations(self)
        k = Klient(a, args=["-geometry", "-10-20"])
        self.assertEqual(k.desktop.frame(k.main)["outer"], (1280 - 340 - 10, 1024 - 314 - 20, 340, 314))
        self.assertEqual(k.desktop.frame(k.main)["client"], k.desktop.frame(k.main)["outer"])


if __name__ == "__main__":
    lanmod.main()
