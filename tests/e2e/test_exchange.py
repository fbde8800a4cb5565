"""Two real stations talking, and a raw peer sending odd datagrams."""

import time
import unittest

from lab import lan as lanmod
from lab.desktop import Klient

BAD = "\ufffd"


class Exchange(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b = lanmod.two_stations(self)

    def test_road_of_one_exchange(self):
        ka, kb = Klient(self.a), Klient(self.b)
        self.assertEqual(kb.greeting(), ["I'm (10.77.0.2) stacja-b"])

        ka.search()
        ka.wait_listed(2)
        a_lines = ka.log()
        self.assertEqual(len(a_lines), 4, a_lines)
        self.assertEqual(a_lines[0], "I'm (10.77.0.1) stacja-a")
        # A answers its own broadcast first; the two replies may come in either order.
        self.assertRegex(a_lines[1], r"^\.\.\. \[stacja-a\(10\.77\.0\.1\) Port: \d+\]$")
        port = a_lines[1].rsplit(" ", 1)[1].rstrip("]")
        replies = sorted(a_lines[2:])
        self.assertEqual(replies[0], f"Odp. [stacja-a(10.77.0.1) Port klienta: {port}]")
        self.assertRegex(replies[1], r"^Odp\. \[stacja-b\(10\.77\.0\.2\) Port klienta: \d+\]$")
        self.assertEqual(kb.log(), ["I'm (10.77.0.2) stacja-b", f"... [stacja-a(10.77.0.1) Port: {port}]"])

        ka.ok()
        lanmod.wait_for(lambda: not ka.desktop.windows("^Select Partner$"), 5, what="window to hide")
        self.assertEqual(ka.partner(), self.b.ip)

        ka.pick(6)  # Dzień dobry!
        ka.send()
        lines = kb.wait_log(lambda l: l[-1] == "10.77.0.1->Dzień dobry!", what="B shows A's message")
        self.assertEqual(len(lines), 3)
        self.assertEqual(kb.partner(), self.a.ip)

        kb.pick(0)  # Elo
        kb.send()
        ka.wait_log(lambda l: l[-1] == "10.77.0.2->Elo", what="A shows B's answer")

    def test_raw_peer_search_is_answered_at_8760(self):
        k = Klient(self.a)
        listen = self.b.socket(8760)
        source = self.b.socket(5555)
        source.sendto(bytes.fromhex("0000ffff"), (self.a.ip, 8760))
        data, (ip, reply_port) = lanmod.recv(listen)
        self.assertEqual((data, ip), (bytes.fromhex("01000000"), self.a.ip))
        source.settimeout(0.3)
        with self.assertRaises(OSError):
            source.recvfrom(100)
        k.wait_log(lambda l: l[-1] == "... [stacja-b(10.77.0.2) Port: 5555]", what="answer logged")

        # The next datagram A sends carries the next counter.
        source.sendto(bytes.fromhex("00000000"), (self.a.ip, 8760))
        data, (_, port) = lanmod.recv(listen)
        self.assertEqual((data, port), (bytes.fromhex("01000001"), reply_port))

    def test_odd_datagrams(self):
        k = Klient(self.a)
        # Each case comes from an address of its own, so the partner field
        # shows which datagram, if any, last took it.
        cases = [
            # name, bytes, shown line or None, partner moves
            ("2048 bytes", bytes.fromhex("10000000") + b"x" * 2044, "x" * 2044, True),
            ("2049 bytes", bytes.fromhex("10000000") + b"y" * 2045, None, False),
            ("5-byte search", bytes.fromhex("0000000000"), None, False),
            ("type 2", bytes.fromhex("02000000"), None, False),
            ("byte 1 not 0", bytes.fromhex("1001000041"), None, False),
            ("0 bytes", b"", None, False),
            ("1 byte", bytes.fromhex("10"), None, False),
            ("empty text", bytes.fromhex("10000000"), "", True),
            ("CR LF and controls", bytes.fromhex("10000000") + b"a\r\n10.0.0.9->b\x00\x1b[2J\x7f",
             "a" + BAD * 2 + "10.0.0.9->b" + BAD * 2 + "[2J" + BAD, True),
            ("bytes above 127", bytes.fromhex("10000000") + "zażółć gęślą".encode("cp1250") + b"\x81",
             "zażółć gęślą" + BAD, True),
        ]
        expected = k.greeting()
        partner = ""
        for n, (name, data, shown, moves) in enumerate(cases):
            with self.subTest(name):
                source_ip = f"10.77.0.{100 + n}"
                self.b.add_address(source_ip, f"odd{n}")
                sock = self.b.socket(0, bind_ip=source_ip)
                sock.sendto(data, (self.a.ip, 8760))
                if shown is not None:
                    expected.append(f"{source_ip}->{shown}")
                if moves:
                    partner = source_ip
                # A search after each case shows, by its log line, that the case is done.
                sock.sendto(bytes.fromhex("00000000"), (self.a.ip, 8760))
                expected.append(f"... [odd{n}({source_ip}) Port: {sock.getsockname()[1]}]")
                lines = k.wait_log(lambda l: l[-1] == expected[-1], what=name)
                self.assertEqual(lines, expected)
                self.assertEqual(k.partner(), partner)
        self.assertIsNone(k.process.poll())

    def test_reply_from_nameless_address_is_not_listed(self):
        d = self.lan.add_station("bezimienna", 4, named=False)
        peer = d.socket(8760)
        k = Klient(self.a)
        k.search()
        lanmod.recv(peer)
        peer.sendto(bytes.fromhex("01000000"), (self.a.ip, 8760))
        # A named peer's reply afterwards proves the first one was handled.
        named = self.b.socket(0)
        time.sleep(0.2)
        named.sendto(bytes.fromhex("01000000"), (self.a.ip, 8760))
        k.wait_listed(2)
        lines = k.log()
        # Not listed, not logged as a reply: only said to have answered.
        self.assertEqual([l for l in lines if "10.77.0.4" in l],
                         ["Odpowiedział 10.77.0.4, ale ani usługa nazw, ani jego komputer nie podał nazwy: nie ma go na liście"])
        self.assertTrue(lines[-1].startswith("Odp. [stacja-b(10.77.0.2) Port klienta: "))


if __name__ == "__main__":
    lanmod.main()
