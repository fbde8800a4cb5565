"""When the network fails the user, the station says so: a message that
cannot arrive, a partner that does not answer, a search nobody else
answers, and the messages that came while the user was elsewhere."""

import socket
import struct
import subprocess
import threading
import time
import unittest

from lab import firewalld, lan as lanmod
from lab.desktop import Desktop, Klient

SEARCH = bytes(4)
NOT_THERE = "Nie dotarło do {}: nie działa tam Klient (port 8760 zamknięty)"
NOBODY = "Nie dotarło do {}: żaden komputer nie odpowiada pod tym adresem"
SILENT = "{} nie odpowiada: Klient zamknięty, komputer wyłączony lub UDP 8760 zablokowany"
ALONE = "Nikt inny nie odpowiedział: zapora na innych stacjach, inna sieć albo nikt tu nie pracuje"
NOT_EVEN_ME = "Nikt nie odpowiedział, nawet ta stacja: zapora tego komputera blokuje przychodzące UDP 8760"


def drop_8760(station):
    """The station's own firewall drops UDP 8760 on the way in."""
    station.run(["iptables", "-A", "INPUT", "-p", "udp", "--dport", "8760", "-j", "DROP"])


class Responder(threading.Thread):
    """A station on its own port 8760 that answers every search and counts them."""

    def __init__(self, station):
        super().__init__(daemon=True)
        self.sock = station.socket(8760)
        self.searches = []
        self.start()

    def run(self):
        while True:
            try:
                data, (ip, _) = self.sock.recvfrom(4096)
            except OSError:
                return
            if data[:2] == b"\x00\x00" and len(data) == 4:
                self.searches.append((ip, time.monotonic()))
                self.sock.sendto(b"\x01\x00\x00\x00", (ip, 8760))


class Delivery(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b = lanmod.two_stations(self)

    def send_to(self, k, partner, pick=0):
        k.set_partner(partner)
        k.pick(pick)
        started = time.monotonic()
        k.send()
        return started

    def wait_line(self, k, line, started, timeout=10):
        lines = k.wait_log(lambda l: line in l, timeout=timeout, what=line)
        return lines, time.monotonic() - started

    def test_unreachable_partners(self):
        """No station at the partner's address (port unreachable), and an
        address no computer has (host unreachable once the link layer has
        given up): each a line of its own, within about 4 s."""
        k = Klient(self.a)
        k.greeting()
        started = self.send_to(k, self.b.ip)
        lines, seconds = self.wait_line(k, NOT_THERE.format(self.b.ip), started)
        print(f"figure: port unreachable told {seconds:.2f} s after the send (read back through the window)")
        # The probe that went with it gets the same answer: no second line.
        time.sleep(2.5)
        lines = k.log()
        self.assertEqual([l for l in lines if self.b.ip in l], [NOT_THERE.format(self.b.ip)], lines)

        nobody = "10.77.0.77"
        started = self.send_to(k, nobody)
        lines, seconds = self.wait_line(k, NOBODY.format(nobody), started)
        print(f"figure: host unreachable told {seconds:.2f} s after the send")
        self.assertLess(seconds, 6)
        self.assertIn(SILENT.format(nobody), lines)
        self.assertIsNone(k.process.poll())

    def test_partner_behind_a_firewall(self):
        """A partner whose firewall drops 8760 says nothing: the probe's two
        seconds tell, once a minute at most; a partner heard from lately is
        not probed, and one that answers is not told as silent."""
        drop_8760(self.b)
        k = Klient(self.a)
        k.greeting()
        started = self.send_to(k, self.b.ip)
        lines, seconds = self.wait_line(k, SILENT.format(self.b.ip), started)
        print(f"figure: no answer told {seconds:.2f} s after the send")
        self.assertGreaterEqual(seconds, 2)
        # Again within the minute: no second probe, no second line.
        self.send_to(k, self.b.ip)
        time.sleep(3)
        self.assertEqual(k.log().count(SILENT.format(self.b.ip)), 1)

    def test_partner_that_answers_under_a_flood(self):
        """The probe's answer comes through while others flood the station
        with searches: no false line, and the partner is listed as any
        answering station."""
        c = self.lan.add_station("stacja-c", 3)
        peer = Responder(self.b)
        k = Klient(self.a)
        k.greeting()
        # 1,000 searches a second for 8 s: a flood the log still holds whole.
        stop = threading.Event()

        def flood():
            sock = c.socket(0)
            while not stop.is_set():
                for _ in range(10):
                    sock.sendto(SEARCH, (self.a.ip, 8760))
                time.sleep(0.01)
        flooding = threading.Thread(target=flood)
        flooding.start()
        try:
            for _ in range(3):
                self.send_to(k, self.b.ip)
                time.sleep(2.5)
        finally:
            stop.set()
            flooding.join()
        lanmod.wait_for(lambda: len(peer.searches) >= 1, 5, what="the probe at the partner")
        self.assertEqual(len(peer.searches), 1, "one probe a minute")
        lines = k.wait_log(lambda l: any(x.startswith("Odp. [stacja-b(10.77.0.2)") for x in l), timeout=20,
                           what="the partner's answer logged")
        self.assertFalse([l for l in lines if "nie odpowiada" in l or "Nie dotarło" in l], lines[-5:])
        print(f"figure: under a flood of searches, {len(peer.searches)} probe, 0 false lines")

    def test_forged_reports_change_nothing(self):
        """ICMP reports forged for a destination the user did not write to,
        or about an answer, write nothing; a flood of them neither."""
        k = Klient(self.a)
        k.greeting()
        # An answer to b's search gives the station's sending port.
        listen = self.b.socket(8760)
        listen.sendto(SEARCH, (self.a.ip, 8760))
        _, (_, port) = lanmod.recv(listen)

        def forge():
            raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
            for n in range(2000):
                victim = f"10.77.0.{100 + n % 50}"
                payload = (b"\x10\x00" + struct.pack("!H", n)) if n % 2 else b"\x01\x00\x00\x00"
                udp = struct.pack("!HHHH", port, 8760, 8 + len(payload), 0) + payload
                inner = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                                    socket.inet_aton(self.a.ip), socket.inet_aton(victim)) + udp
                icmp = struct.pack("!BBHI", 3, 3, 0, 0) + inner
                checksum = sum(struct.unpack(f"!{len(icmp) // 2}H", icmp + b"\x00" * (len(icmp) % 2)))
                while checksum >> 16:
                    checksum = (checksum & 0xFFFF) + (checksum >> 16)
                icmp = icmp[:2] + struct.pack("!H", ~checksum & 0xFFFF) + icmp[4:]
                raw.sendto(icmp, (self.a.ip, 0))
            raw.close()
        self.b.in_namespace(forge)
        listen.sendto(SEARCH, (self.a.ip, 8760))
        lines = k.wait_log(lambda l: l.count(f"... [stacja-b(10.77.0.2) Port: {listen.getsockname()[1]}]") == 2,
                           what="the second search logged")
        self.assertFalse([l for l in lines if "Nie dotarło" in l], lines)
        self.assertIsNone(k.process.poll())


class SearchAlone(unittest.TestCase):
    def setUp(self):
        self.lan = lanmod.Lan()
        self.addCleanup(self.lan.close)
        self.a = self.lan.add_station("stacja-a", 1)

    def search(self, k, before=0):
        """A search, and the log once it has its verdict (the one after before earlier ones)."""
        k.search()
        started = time.monotonic()
        lines = k.wait_log(lambda l: sum(x.startswith("Nikt") for x in l) > before, timeout=10,
                           what="the search's verdict")
        return lines, time.monotonic() - started

    def test_lan_of_one(self):
        k = Klient(self.a)
        k.greeting()
        lines, seconds = self.search(k)
        self.assertEqual(lines[-1], ALONE, lines)
        print(f"figure: a LAN of one told {seconds:.2f} s after the click: {ALONE}")

    def test_own_firewall_drops_8760(self):
        drop_8760(self.a)
        k = Klient(self.a)
        k.greeting()
        lines, _ = self.search(k)
        self.assertEqual(lines[1:], [NOT_EVEN_ME], lines)
        print(f"figure: own firewall: {NOT_EVEN_ME}")

    def test_firewalld_names_its_zone(self):
        """firewalld running with its default zone: the line names the zone
        and the fix; opened, the search is alone for the general reasons."""
        firewalld.start(self.a)
        k = Klient(self.a)
        k.greeting()
        lines, seconds = self.search(k)
        blocked = ("Nikt inny nie odpowiedział: firewalld blokuje UDP 8760 w strefie public "
                   "(sudo firewall-cmd --zone=public --add-service=klient)")
        self.assertEqual(lines[-1], blocked, lines)
        print(f"figure: with firewalld's default zone, {seconds:.2f} s after the click: {blocked}")
        k.ok()  # an empty list: the window hides
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="the window to hide")
        firewalld.cmd(self.a, "--add-port=8760/udp")
        lines, _ = self.search(k, before=1)
        self.assertEqual(lines[-1], ALONE, lines)

    def test_station_without_a_name(self):
        """It answers but cannot be listed: one line per address and search,
        and the search is not alone."""
        d = self.lan.add_station("bezimienna", 4, named=False)
        Responder(d)
        k = Klient(self.a)
        k.greeting()
        line = "Odpowiedział 10.77.0.4, ale ani usługa nazw, ani jego komputer nie podał nazwy: nie ma go na liście"
        for search in (1, 2):
            k.search()
            lines = k.wait_log(lambda l: l.count(line) == search, what="the nameless station's line")
            # The window covers the search button: its own entry chosen, OK.
            k.wait_listed(1)
            k.choose_entry(0, 1)
            k.ok()
            lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="the window to hide")
        time.sleep(2.5)
        lines = k.log()
        self.assertEqual(lines.count(line), 2, lines)
        self.assertFalse([l for l in lines if l.startswith("Nikt")], lines)


class Unseen(unittest.TestCase):
    def test_count_in_the_title(self):
        lan, a, b = lanmod.two_stations(self)
        desktop = Desktop(a)
        desktop.session_bus()
        k = Klient(a, desktop=desktop)
        k.greeting()
        monitor = a.popen(["dbus-monitor", "--session", "interface='com.canonical.Unity.LauncherEntry'"],
                          env=desktop.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        a.popen(["xmessage", "-geometry", "+800+40", "somewhere else"], env=desktop.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elsewhere = desktop.window("^xmessage$")
        desktop.x("xdotool", "windowfocus", "--sync", elsewhere)
        time.sleep(0.3)
        peer = b.socket(0)
        for text in (b"Elo", b"siema", b"hahaha"):
            peer.sendto(b"\x10\x00\x00\x00" + text, (a.ip, 8760))
        title = lambda: desktop.x("xdotool", "getwindowname", k.main).strip()
        lanmod.wait_for(lambda: title() == "Klient (3)", 5, what="the count in the title")
        desktop.x("xdotool", "windowfocus", "--sync", k.main)
        lanmod.wait_for(lambda: title() == "Klient", 5, what="the count cleared")
        print("figure: the title read 'Klient (3)' after three messages elsewhere, 'Klient' once activated")
        k.close()
        k.process.wait(10)
        monitor.terminate()
        out = monitor.communicate(timeout=5)[0]
        counts = [int(line.split()[-1]) for line in out.splitlines() if "int64" in line]
        # Only the newest count waits while the bus is reached.
        self.assertEqual(counts[-2:], [3, 0], out[-2000:])
        self.assertEqual(counts[:-1], sorted(counts[:-1]), counts)
        print(f"figure: the launcher entry's counts on the session bus: {counts}")


if __name__ == "__main__":
    lanmod.main()
