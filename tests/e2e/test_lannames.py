"""Stations the name service has no name for, named by their computers, on
the real binary: a small office's LAN with no reverse DNS (no hosts entry,
no name server), where Windows computers answer NetBIOS node status and
Linux ones multicast DNS, beside a forger and a computer that says nothing."""

import time
import unittest

from lab import lan as lanmod
from lab import lan_names, system_bus
from lab.desktop import Klient

ANSWER = bytes.fromhex("01000000")


class TheirNames:
    """The LAN and the test, for either station (start makes it)."""

    start = Klient

    def setUp(self):
        self.lan = lanmod.Lan()
        self.addCleanup(self.lan.close)
        self.a = self.lan.add_station("stacja-a", 1)
        self.w = self.lan.add_station("stacja-w", 2, named=False)
        self.l = self.lan.add_station("stacja-l", 3, named=False)
        self.f = self.lan.add_station("oszust", 4, named=False)
        self.n = self.lan.add_station("milczek", 5, named=False)
        self.responders = [lan_names.netbios(self.w, "STACJA-W"), lan_names.mdns(self.l, "stacja-l")]
        # The forger answers every question it sees about the others, and
        # its own node status with a name no computer has.
        self.forger = lan_names.mdns(self.f, forge="oszust.local")
        lan_names.netbios(self.f, "OSZUST\x1b[2J")
        self.peers = [s.socket(8760) for s in (self.w, self.l, self.f, self.n)]

    def search(self, k):
        """Searches, and every peer answers; returns when it was asked."""
        k.search()
        asked = time.monotonic()
        for peer in self.peers:
            lanmod.recv(peer)
            peer.sendto(ANSWER, (self.a.ip, 8760))
        return asked

    def test_listed_by_the_names_their_computers_give(self):
        k = type(self).start(self.a)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])
        asked = self.search(k)
        k.wait_listed(3)
        listed = time.monotonic() - asked
        # The forger and the silent one stay out, however long one waits.
        time.sleep(2 * 1.0 + 0.5)
        lines = k.log()
        self.assertEqual(sorted(l for l in lines if l.startswith("Odp. [") and "stacja-a" not in l), [
            "Odp. [STACJA-W(10.77.0.2) Port klienta: 8760]",
            "Odp. [stacja-l.local(10.77.0.3) Port klienta: 8760]",
        ])
        self.assertFalse([l for l in lines if "oszust" in l.lower()], lines)
        for ip in ("10.77.0.4", "10.77.0.5"):
            self.assertEqual([l for l in lines if ip in l],
                             [f"Odpowiedział {ip}, ale ani usługa nazw, ani jego komputer nie podał nazwy: "
                              "nie ma go na liście"])
        self.assertTrue(self.forger.asked, "the forger saw no question to answer")
        print(f"figure: names from the LAN, {self.kind}, no system service: both stations listed {listed:.2f} s after the "
              f"search (NetBIOS STACJA-W, multicast DNS stacja-l.local); the forger's answers "
              f"({len(self.forger.asked)} questions seen) and a computer that says nothing left out", flush=True)

        # Remembered as other names are: a second search asks no computer again.
        questions = [len(r.asked) for r in self.responders]
        k.choose_entry(1, 3)
        k.ok()
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="the search to close")
        asked = self.search(k)
        k.wait_listed(3)
        print(f"figure: names from the LAN, {self.kind}, again within a minute: listed {time.monotonic() - asked:.2f} s after "
              f"the search", flush=True)
        self.assertEqual([len(r.asked) for r in self.responders], questions)


class NamedByTheirComputers(TheirNames, unittest.TestCase):
    kind = "Linux station"


class NamedThroughAvahi(unittest.TestCase):
    """Where Avahi runs it asks multicast DNS for the station, which then
    asks NetBIOS only; one that hangs costs a second, not the names."""

    def setUp(self):
        self.lan = lanmod.Lan()
        self.addCleanup(self.lan.close)
        self.a = self.lan.add_station("stacja-a", 1)
        w = self.lan.add_station("stacja-w", 2, named=False)
        l = self.lan.add_station("stacja-l", 3, named=False)
        lan_names.netbios(w, "STACJA-W")
        self.mdns = lan_names.mdns(l, "stacja-l")
        self.peers = [s.socket(8760) for s in (w, l)]
        system_bus.start(self.a)

    def listed(self, *avahi_args):
        avahi = system_bus.avahi(self.a, *avahi_args)
        k = Klient(self.a)
        k.greeting()
        k.search()
        asked = time.monotonic()
        for peer in self.peers:
            lanmod.recv(peer)
            peer.sendto(ANSWER, (self.a.ip, 8760))
        k.wait_listed(3)
        listed = time.monotonic() - asked
        self.assertEqual(sorted(l for l in k.log() if l.startswith("Odp. [") and "stacja-a" not in l), [
            "Odp. [STACJA-W(10.77.0.2) Port klienta: 8760]",
            "Odp. [stacja-l.local(10.77.0.3) Port klienta: 8760]",
        ])
        self.assertEqual(sorted(avahi.asked), ["10.77.0.2", "10.77.0.3"])
        return listed

    def test_avahi_asks_multicast_dns(self):
        listed = self.listed("--name", "10.77.0.3=stacja-l.local")
        self.assertEqual(self.mdns.asked, [], "the station asked multicast DNS itself beside Avahi")
        print(f"figure: names from the LAN through Avahi: both stations listed {listed:.2f} s after the search",
              flush=True)

    def test_avahi_that_hangs(self):
        listed = self.listed("--silent")
        self.assertTrue(self.mdns.asked)
        print(f"figure: names from the LAN, Avahi hanging: both stations listed {listed:.2f} s after the search",
              flush=True)


if __name__ == "__main__":
    lanmod.main()
