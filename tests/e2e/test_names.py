"""A LAN whose name server does not answer, on the real binary.

Every station's resolv.conf names an address on the link that no host owns,
so each question the hosts file cannot answer waits for the resolver's
time-out (about 6 s here), as on an isolated LAN whose resolv.conf still
names a server outside. Figures are printed, not asserted; the tests judge
what the station shows and in which order.
"""

import threading
import time
import unittest

from lab import lan as lanmod
from lab.desktop import Klient

ERROR_TEXT = (150, 18)  # on the error box's message


def one_lookup_seconds(station, address):
    started = time.monotonic()
    station.run(["getent", "hosts", address], check=False, timeout=60)
    return time.monotonic() - started


class DeadNameServer(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b = lanmod.two_stations(self, dead_dns=True)

    def test_window_and_answers_do_not_wait(self):
        stranger = self.lan.add_station("nieznajomy", 5, named=False)
        k = Klient(self.a)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])
        idle = k.drop_down()

        # A search from an address without a name: answered at once ...
        asker = stranger.socket(8760)
        asked = time.monotonic()
        asker.sendto(bytes.fromhex("00000000"), (self.a.ip, 8760))
        data, _ = lanmod.recv(asker)
        answered = time.monotonic() - asked
        self.assertEqual(data[:2], b"\x01\x00")
        # ... and a named station's search behind it waits for its turn in the log.
        named = self.b.socket(8760)
        named.sendto(bytes.fromhex("00000000"), (self.a.ip, 8760))
        data, _ = lanmod.recv(named)
        self.assertEqual(data[:2], b"\x01\x00")

        # The window is as quick as when idle while the look-up runs.
        stalled = k.drop_down()
        self.assertEqual(k.log(), ["I'm (10.77.0.1) stacja-a"], "a line came out of turn, or the look-up was over already")
        lines = k.wait_log(lambda l: len(l) > 1, 60, what="the named station's line")
        waited = time.monotonic() - asked
        self.assertEqual(lines, ["I'm (10.77.0.1) stacja-a", "... [stacja-b(10.77.0.2) Port: 8760]"])
        print(f"figure: dead name server: search answered {answered * 1000:.1f} ms after it was sent; drop-down "
              f"opened in {stalled:.3f} s during the look-up ({idle:.3f} s idle); the next line shown after "
              f"{waited:.1f} s (one look-up: {one_lookup_seconds(self.a, '10.77.0.5'):.1f} s)", flush=True)

    def test_send_to_a_name_nobody_knows(self):
        k = Klient(self.a)
        k.greeting()
        k.set_partner("nieznana-stacja")
        k.pick(0)
        clicked = time.monotonic()
        k.send()
        usable = k.drop_down()
        self.assertFalse(k.desktop.windows("^Error$"), "the box came before the look-up could have failed")
        box = k.desktop.window("^Error$", timeout=60)
        failed = time.monotonic() - clicked
        self.assertIn("nieznana-stacja", k.desktop.read(box, ERROR_TEXT))
        k.desktop.keys("Return")
        lanmod.wait_for(lambda: not k.desktop.windows("^Error$"), 5, what="error box to close")
        self.assertIsNone(k.process.poll())

        # The failed send spent counter 0; the next one carries 1.
        peer = self.b.socket(8760)
        k.set_partner(self.b.ip)
        k.send()
        data, _ = lanmod.recv(peer)
        self.assertEqual(data, bytes.fromhex("10000001") + b"Elo")
        print(f"figure: dead name server: after Wyslij to an unknown name the drop-down opened in {usable:.3f} s; "
              f"the error box came {failed:.1f} s after the click", flush=True)

    def test_start_with_an_unnamed_own_address(self):
        # Debian's way: the host's name on 127.0.1.1, its LAN address nowhere.
        del self.lan.hosts[self.a.ip]
        self.a.own_hosts_lines = ["127.0.1.1 stacja-a"]
        self.lan.write_hosts()
        peer = self.b.socket(8760)
        started = time.monotonic()
        k = Klient(self.a)
        shown = time.monotonic() - started
        peer.sendto(bytes.fromhex("00000000"), (self.a.ip, 8760))
        data, _ = lanmod.recv(peer)
        answered = time.monotonic() - started
        self.assertEqual(data[:2], b"\x01\x00")
        self.assertFalse(k.desktop.windows("^Error$"))

        box = k.desktop.window("^Error$", timeout=60)
        failed = time.monotonic() - started
        self.assertEqual(k.desktop.read(box, ERROR_TEXT), "Host not found: no name for 10.77.0.1.")
        k.desktop.keys("Return")
        lanmod.wait_for(lambda: not k.desktop.windows("^Error$"), 5, what="error box to close")
        self.assertEqual(k.wait_log(lambda l: l != [""], what="the line behind the greeting"),
                         ["... [stacja-b(10.77.0.2) Port: 8760]"])
        print(f"figure: unnamed own address: window after {shown:.2f} s, first search answered "
              f"{answered:.2f} s after start, greeting's error box after {failed:.1f} s", flush=True)


class MessagesDoNotWait(unittest.TestCase):
    """A stranger's search waits for a name that never comes; messages do not."""

    def test_messages_behind_a_stranger(self):
        lan, a, b = lanmod.two_stations(self, dead_dns=True)
        stranger = lan.add_station("nieznajomy", 5, named=False)
        k = Klient(a)
        k.greeting()
        asker = stranger.socket(8760)
        asker.sendto(bytes.fromhex("00000000"), (a.ip, 8760))
        lanmod.recv(asker)
        peer = b.socket(8760)
        sent = time.monotonic()
        peer.sendto(bytes.fromhex("10000000") + b"siema", (a.ip, 8760))
        k.wait_log(lambda l: l[-1] == "10.77.0.2->siema", 2, what="the message")
        shown = time.monotonic() - sent
        self.assertEqual(k.partner(), b.ip)

        # More messages than the log holds: it keeps the newest, the last one last.
        for n in range(12000):
            peer.sendto(bytes.fromhex("10000000") + str(n).encode(), (a.ip, 8760))
            if n % 500 == 499:
                time.sleep(0.01)
        lines = k.wait_log(lambda l: l[-1] == "10.77.0.2->11999", 20, what="the last message last")
        self.assertEqual(len(lines), 10000)
        self.assertEqual(lines[0], "10.77.0.2->2000")
        print(f"figure: dead name server: a message behind a stranger's search shown {shown * 1000:.0f} ms after "
              f"it was sent; 12,000 more: the log holds {len(lines):,} lines, the last one last", flush=True)


class FloodDuringAHungLookUp(unittest.TestCase):
    """Searches flood in while the name server holds every look-up for
    minutes: what waits for names stays bounded, from one sender as from
    10,000 in rotation."""

    SECONDS = 60

    def flood(self, senders):
        lan, a, b = lanmod.two_stations(self, dead_dns=True, resolver_options="timeout:30 attempts:5")
        if senders == 1:
            b = lan.add_station("nieznajomy", 5, named=False)
        k = Klient(a)
        k.greeting()
        settled = k.rss_kib()
        sent = {}
        flood = threading.Thread(target=lambda: sent.setdefault("n", b.flood_searches(a.ip, self.SECONDS, senders)))
        flood.start()
        samples = []
        started = time.monotonic()
        while flood.is_alive():
            time.sleep(5)
            samples.append((time.monotonic() - started, k.rss_kib()))
        flood.join()
        filled = [kib for at, kib in samples if at >= 20]
        self.assertIsNone(k.process.poll())
        idle = k.drop_down()
        rate = sent["n"] / self.SECONDS
        print(f"figure: {senders:,} sender(s) flooding {rate:,.0f} searches a second for {self.SECONDS} s during "
              f"look-ups that hang: resident memory {settled / 1024:.0f} MiB before, "
              f"{' '.join(f'{kib / 1024:.0f}' for _, kib in samples)} MiB every 5 s; the drop-down opened "
              f"in {idle:.3f} s afterwards", flush=True)
        self.assertLess(max(filled) - min(filled), 16 * 1024, "memory still grows once the queues are full")
        self.assertLess(max(kib for _, kib in samples), settled + 64 * 1024)

    def test_one_sender(self):
        self.flood(1)

    def test_senders_in_rotation(self):
        self.flood(10000)


class DeadNameServerNoGateway(unittest.TestCase):
    def test_named_station_behind_twenty_unnamed(self):
        lan, a, b = lanmod.two_stations(self, dead_dns=True, default_route=False)
        unnamed = b.senders(f"10.77.0.{100 + n}" for n in range(20))
        listen = b.socket(8760)
        k = Klient(a)
        k.greeting()
        k.search()
        lanmod.recv(listen)
        k.wait_listed(1)
        for s in unnamed:
            s.sendto(bytes.fromhex("01000000"), (a.ip, 8760))
        replied = time.monotonic()
        listen.sendto(bytes.fromhex("01000000"), (a.ip, 8760))
        k.wait_listed(2, 120, interval=0.05)
        listed = time.monotonic() - replied
        lines = k.log()
        self.assertEqual(lines[-1], "Odp. [stacja-b(10.77.0.2) Port klienta: 8760]")
        self.assertFalse([l for l in lines if "10.77.0.1" not in l and "10.77.0.2" not in l], lines)
        print(f"figure: dead name server: one named station listed {listed:.1f} s after it answered behind "
              f"20 unnamed ones (one look-up: {one_lookup_seconds(a, '10.77.0.5'):.1f} s)", flush=True)


if __name__ == "__main__":
    lanmod.main()
