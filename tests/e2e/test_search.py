"""The partner search, on the real binary, against a raw peer."""

import time
import unittest

from lab import lan as lanmod
from lab.desktop import Klient


class PartnerSearch(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b = lanmod.two_stations(self)
        self.peer = self.b.socket(8760)
        self.k = Klient(self.a)
        self.assertEqual(self.k.greeting(), ["I'm (10.77.0.1) stacja-a"])

    def test_search_lists_peer_and_ok_makes_it_the_partner(self):
        k = self.k
        win = k.search()
        data, (ip, search_port) = lanmod.recv(self.peer)
        self.assertEqual((data, ip), (bytes.fromhex("00000000"), self.a.ip))
        geometry = k.desktop.geometry(win)
        self.assertEqual((geometry["X"], geometry["Y"]), (235, 377))

        # The station also answered its own broadcast (counter 1); now we answer.
        self.peer.sendto(bytes.fromhex("01001234"), (self.a.ip, 8760))
        k.wait_listed(2)
        self.assertEqual(k.log(), [
            "I'm (10.77.0.1) stacja-a",
            f"... [stacja-a(10.77.0.1) Port: {search_port}]",
            f"Odp. [stacja-a(10.77.0.1) Port klienta: {search_port}]",
            "Odp. [stacja-b(10.77.0.2) Port klienta: 8760]",
        ])

        # stacja-b was pre-selected; OK hands it to the main window.
        k.ok()
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        self.assertEqual(k.partner(), self.b.ip)

        k.pick(2)
        k.send()
        data, (ip, port) = lanmod.recv(self.peer)
        self.assertEqual(data, bytes.fromhex("10000002") + b"siema")
        self.assertEqual(port, search_port)

    def test_alone_on_the_lan(self):
        k = self.k
        k.search()
        lanmod.recv(self.peer)  # our peer stays silent this time
        time.sleep(0.5)
        self.assertEqual(k.search_height(), 63)
        self.assertEqual(k.log()[-1], f"Odp. [stacja-a(10.77.0.1) Port klienta: {k_port(k, self)}]")

        # Nothing is selected: OK leaves the window open.
        k.ok()
        time.sleep(0.3)
        self.assertTrue(k.desktop.windows("^Select Partner$"))

        k.choose_entry(0, 1)
        k.ok()
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        self.assertEqual(k.partner(), self.a.ip)

    def test_partner_answering_later_takes_the_selection(self):
        c = self.lan.add_station("stacja-c", 3)
        other = c.socket(8760)
        k = self.k
        k.set_partner(c.ip)
        k.search()
        lanmod.recv(self.peer)
        lanmod.recv(other)
        self.peer.sendto(bytes.fromhex("01000000"), (self.a.ip, 8760))
        k.wait_listed(2)
        other.sendto(bytes.fromhex("01000000"), (self.a.ip, 8760))
        k.wait_listed(3)
        k.ok()
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        self.assertEqual(k.partner(), c.ip)


class WithAndWithoutGateway(unittest.TestCase):
    """A LAN with no default route finds its stations as one with a gateway does."""

    def test_search_on_both(self):
        for default_route in (True, False):
            with self.subTest(default_route=default_route):
                lan, a, b = lanmod.two_stations(self, default_route=default_route)
                peer = b.socket(8760, pktinfo=True)
                k = Klient(a)
                k.greeting()
                k.search()
                data, (ip, port), destination = lanmod.recv_with_destination(peer)
                self.assertEqual((data, ip, destination), (bytes.fromhex("00000000"), a.ip, "255.255.255.255"))
                self.assertFalse(k.desktop.windows("^Error$"))
                peer.sendto(bytes.fromhex("01000000"), (a.ip, 8760))
                k.wait_listed(2)
                self.assertEqual(k.log()[1:], [
                    f"... [stacja-a(10.77.0.1) Port: {port}]",
                    f"Odp. [stacja-a(10.77.0.1) Port klienta: {port}]",
                    "Odp. [stacja-b(10.77.0.2) Port klienta: 8760]",
                ])
                k.ok()
                lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
                k.pick(0)
                k.send()
                data, (ip, sent_from), destination = lanmod.recv_with_destination(peer)
                self.assertEqual((data, ip, sent_from, destination),
                                 (bytes.fromhex("10000002") + b"Elo", a.ip, port, b.ip))
                lan.close()


class LongList(unittest.TestCase):
    """More stations than the screen has room for: every one within reach."""

    def test_three_hundred_stations(self):
        lan, a, r, ips = lanmod.many_stations("stacja-a", count=300)
        self.addCleanup(lan.close)
        listen = r.socket(8760)
        senders = [r.socket(0, bind_ip=ip) for ip in ips]
        k = Klient(a)  # on a 1280 x 1024 screen
        k.greeting()
        win = k.search()
        lanmod.recv(listen)
        for s in senders:
            s.sendto(b"\x01\x00\x00\x00", (a.ip, 8760))
        bottom = 1024 - 377
        lanmod.wait_for(lambda: k.search_height() == bottom, 30, what="the window at the screen's bottom edge")
        geometry = k.desktop.geometry(win)
        self.assertEqual(geometry["Y"] + geometry["HEIGHT"], 1024)
        time.sleep(0.5)
        self.assertEqual(k.search_height(), bottom, "the window grew past the screen")

        k.desktop.keys("End", "Return")
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        self.assertEqual(k.partner(), ips[-1])

        k.search()
        lanmod.recv(listen)
        for s in senders:
            s.sendto(b"\x01\x00\x00\x00", (a.ip, 8760))
        lanmod.wait_for(lambda: k.search_height() == bottom, 30, what="the long list again")
        k.desktop.keys("Home", "Return")
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        self.assertEqual(k.partner(), a.ip)


class KeyboardOnly(unittest.TestCase):
    """Search, OK and send without touching the mouse."""

    def test_keyboard_only(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)
        k = Klient(a)
        keys = k.desktop.keys
        lanmod.wait_for(lambda: k.desktop.x("xdotool", "getwindowfocus").strip() == k.main, 5,
                        what="the main window to have the keyboard")

        keys("space")  # Szukaj pracownika has the focus first
        data, _ = lanmod.recv(peer)
        self.assertEqual(data, bytes.fromhex("00000000"))
        peer.sendto(bytes.fromhex("01000000"), (a.ip, 8760))
        k.wait_listed(2)
        search = k.desktop.window("^Select Partner$")
        lanmod.wait_for(lambda: k.desktop.x("xdotool", "getwindowfocus").strip() == search, 5,
                        what="the search window to have the keyboard")
        keys("Return")  # OK on the pre-selected stacja-b
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        lanmod.wait_for(lambda: k.desktop.x("xdotool", "getwindowfocus").strip() == k.main, 5,
                        what="the keyboard back in the main window")

        # Button1 -> Memo1 -> Edit1 -> Button2 -> ComboBox1
        keys("Tab", "Tab", "Tab", "Tab", "Down", "Down", "Down")  # the third message
        keys("shift+Tab", "space")  # back to Wyslij, press it
        data, (ip, _) = lanmod.recv(peer)
        self.assertEqual((data, ip), (bytes.fromhex("10000002") + b"siema", a.ip))


def k_port(k, test):
    """The sending port, from the line the station logged for its own search."""
    line = next(l for l in k.log() if l.startswith("... [stacja-a"))
    return int(line.rsplit(" ", 1)[1].rstrip("]"))


if __name__ == "__main__":
    lanmod.main()
