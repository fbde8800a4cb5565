"""A hostile network and heavy load, against the real binary.

Figures (timings, drops, memory) are printed, not asserted: on shared
machines they vary, and the test judges what the station shows.
"""

import os
import random
import re
import time
import unittest

from lab import lan as lanmod
from lab.desktop import Klient


class TwoHundredFiftyStations(unittest.TestCase):
    def test_one_search_lists_all(self):
        lan, a, r, ips = lanmod.many_stations("stacja-a")
        self.addCleanup(lan.close)
        listen = r.socket(8760)
        senders = [r.socket(0, bind_ip=ip) for ip in ips]

        # A screen tall enough for 251 entries, so the window's height counts them.
        k = Klient(a, screen=(1280, 3800))
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])
        for round_ in range(5):
            with self.subTest(round=round_):
                k.search()
                data, _ = lanmod.recv(listen)
                self.assertEqual(data[:2], b"\x00\x00")
                started = time.monotonic()
                for s in senders:  # all 250 at the same moment
                    s.sendto(b"\x01\x00\x00\x00", (a.ip, 8760))
                want = k.listed_height(251)
                k.wait_listed(251, 30, interval=0.1)
                print(f"figure: round {round_}: 251/251 listed, window {want} px high, "
                      f"{time.monotonic() - started:.2f} s after the burst left", flush=True)
                # The window covers the main window's corner: OK puts it away.
                k.ok()
                lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        lines = k.log()
        self.assertEqual(sum(l.startswith("Odp. [") for l in lines), 5 * 251)
        self.assertEqual(lanmod.udp_drops(a), 0)


class Flood(unittest.TestCase):
    def test_flood(self):
        lan, a, b = lanmod.two_stations(self)
        k = Klient(a)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])
        peer = b.socket(8760)
        # A third station, so its search's answer stands apart from the flood's.
        probe = lan.add_station("sonda", 3).socket(8760)
        baseline = k.rss_kib()

        # Fill what the station keeps: 10,000 longest lines and 4,096 entries.
        longest = b"\x10\x00\x00\x00" + b"L" * 2044
        for i in range(10_000):
            peer.sendto(longest, (a.ip, 8760))
            if i % 500 == 499:
                time.sleep(0.05)
        for i in range(4_200):
            peer.sendto(b"\x01\x00\x00\x00", (a.ip, 8760))
            if i % 500 == 499:
                time.sleep(0.05)
        peer.sendto(b"\x10\x00\x00\x00full", (a.ip, 8760))
        k.wait_log(lambda l: l[-1] == "10.77.0.2->full", 120, what="the fill to be handled")
        time.sleep(0.5)
        full = k.rss_kib()
        drops_before = lanmod.udp_drops(a)

        # The flood: valid messages, searches, replies, garbage of any length.
        rng = random.Random(8760)
        sent = {"message": 0, "search": 0, "reply": 0, "garbage": 0}
        replies_to_searches = lanmod.Drain(peer)
        replies_to_searches.start()
        started = time.monotonic()
        garbage_lengths = [0, 1, 2, 3, 5, 2049, 8192, 8193, 65507]
        for i in range(200_000):
            kind = i % 5
            if kind in (0, 1):
                data = b"\x10\x00\x00\x00" + f"f{sent['message']:06d}".encode()
                sent["message"] += 1
            elif kind == 2:
                data = b"\x00\x00\x12\x34"
                sent["search"] += 1
            elif kind == 3:
                data = b"\x01\x00\x56\x78"
                sent["reply"] += 1
            else:
                n = garbage_lengths[i // 5 % len(garbage_lengths)] if i % 7 == 0 else rng.randrange(0, 65508)
                data = rng.randbytes(n)
                sent["garbage"] += 1
            try:
                peer.sendto(data, (a.ip, 8760))
            except OSError:
                pass  # the peer's own buffer is full: that datagram never left
        flood_seconds = time.monotonic() - started

        # Afterwards: still there, answering, and the log in order.
        self.assertIsNone(k.process.poll(), "the station died in the flood")
        asked = time.monotonic()
        probe.sendto(b"\x00\x00\x00\x00", (a.ip, 8760))
        data, _ = lanmod.recv(probe, 60)
        answer_seconds = time.monotonic() - asked
        self.assertEqual(data[:2], b"\x01\x00")
        time.sleep(1.0)
        peer.sendto(b"\x10\x00\x00\x00koniec", (a.ip, 8760))
        lines = k.wait_log(lambda l: l[-1] == "10.77.0.2->koniec", 120, what="the last message")
        replies_to_searches.stop = True
        after = k.rss_kib()

        numbers = [int(m.group(1)) for m in (re.match(r"^10\.77\.0\.2->f(\d{6})$", l) for l in lines) if m]
        self.assertEqual(numbers, sorted(set(numbers)), "flood messages out of order or twice")
        self.assertLessEqual(len(lines), 10_000)
        drops = lanmod.udp_drops(a) - drops_before
        print(f"figure: flood: {sum(sent.values())} datagrams in {flood_seconds:.1f} s ({sent})", flush=True)
        print(f"figure: handled: {len(numbers)} flood messages still in the 10,000-line log, "
              f"{replies_to_searches.count} of {sent['search']} searches answered; "
              f"kernel dropped {drops} datagrams at the station's socket", flush=True)
        print(f"figure: memory: {baseline} KiB at start, {full} KiB with log and list full, {after} KiB after "
              f"the flood (growth past full: {after - full} KiB)", flush=True)
        print(f"figure: a new search was answered {answer_seconds:.3f} s after it was sent", flush=True)
        # Log and list were already full: the flood may not add more than
        # allocator slack.
        self.assertLessEqual(after - full, 32 * 1024)


class BadInput(unittest.TestCase):
    LENGTHS = [0, 1, 3, 4, 5, 2048, 2049, 8192, 8193, 65507]
    TYPES = [0, 1, 2, 16, 255]

    def test_table(self):
        lan, a, b = lanmod.two_stations(self)
        cases = [(t, n, r) for t in self.TYPES for n in self.LENGTHS for r in (0, 1)]
        # Each case from an address of its own, so the partner field shows
        # which case, if any, last took it. 100 fit in the /24.
        ips = {case: f"10.77.0.{10 + i}" for i, case in enumerate(cases)}
        for i, case in enumerate(cases):
            b.add_address(ips[case], f"zly{i}", write_hosts=False)
        b.add_address("10.77.0.200", "znacznik", write_hosts=False)
        lan.write_hosts()
        marker = b.socket(8760, bind_ip="10.77.0.200")

        k = Klient(a)
        expected = k.greeting()
        self.assertEqual(expected, ["I'm (10.77.0.1) stacja-a"])
        partner, listed = "", 0
        for i, (t, n, r) in enumerate(cases):
            with self.subTest(type=t, length=n, reserved=r):
                data = bytes([t, r][:n]) + b"A" * max(0, n - 2)
                ip = ips[(t, n, r)]
                sock = b.socket(0, bind_ip=ip)
                port = sock.getsockname()[1]
                sock.sendto(data, (a.ip, 8760))
                if n <= 2048 and r == 0:
                    if t == 0 and n == 4:
                        expected.append(f"... [zly{i}({ip}) Port: {port}]")
                    elif t == 1 and n == 4:
                        expected.append(f"Odp. [zly{i}({ip}) Port klienta: {port}]")
                        listed += 1
                    elif t == 16 and n >= 2:
                        expected.append(f"{ip}->" + "A" * max(0, n - 4))
                        partner = ip
                # The marker's search is answered once the case is handled.
                marker.sendto(b"\x00\x00\x00\x00", ("10.77.0.1", 8760))
                data, _ = lanmod.recv(marker)
                self.assertEqual(data[:2], b"\x01\x00")
                expected.append("... [znacznik(10.77.0.200) Port: 8760]")
                self.assertEqual(k.partner(), partner)
                sock.close()
        self.assertEqual(k.log(), expected)
        self.assertEqual(listed, 1)
        self.assertIsNone(k.process.poll())


class Restart(unittest.TestCase):
    def test_closed_station_starts_again_at_once(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)
        k = Klient(a)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])
        k.close()
        self.assertEqual(k.process.wait(10), 0)
        again = Klient(a)
        self.assertEqual(again.greeting(), ["I'm (10.77.0.1) stacja-a"])
        self.assertFalse(again.desktop.windows("^Error$"))
        peer.sendto(b"\x00\x00\x00\x00", (a.ip, 8760))
        data, (ip, _) = lanmod.recv(peer)
        self.assertEqual((data, ip), (b"\x01\x00\x00\x00", a.ip))


if __name__ == "__main__":
    lanmod.main()
