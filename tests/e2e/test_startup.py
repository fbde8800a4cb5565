"""Start-up and sending, on the real binary.

Station A runs klient under Xvfb; station B is a raw UDP peer on port 8760
that checks every byte A sends.
"""

import unittest

from lab import lan as lanmod
from lab.desktop import Klient

ERROR_TEXT = (150, 18)  # on the error box's message


class StartupAndSending(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b = lanmod.two_stations(self)
        self.peer = self.b.socket(8760)

    def test_greeting_window_and_sends(self):
        k = Klient(self.a)
        geometry = k.desktop.geometry(k.main)
        self.assertEqual((geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]),
                         (235, 377, 340, 314))
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])
        self.assertEqual(k.partner(), "")

        # Nothing chosen yet: an empty message still goes out.
        k.set_partner(self.b.ip)
        k.send()
        data, (ip, port) = lanmod.recv(self.peer)
        self.assertEqual(data, bytes.fromhex("10000000"))
        self.assertEqual(ip, self.a.ip)
        source_port = port
        # Nothing came from the partner lately: one search asks whether it is
        # there, after the message; this peer does not answer it.
        data, (_, port) = lanmod.recv(self.peer)
        self.assertEqual((data, port), (bytes.fromhex("00000001"), source_port))

        cases = [
            (0, b"Elo"),
            (6, b"Dzie\xf1 dobry!"),
            (8, b"kupa masa ka\xb3"),
            (4, b"<facepalm>"),
        ]
        for counter, (index, text) in enumerate(cases, start=2):
            with self.subTest(index=index):
                k.pick(index)
                k.send()
                data, (ip, port) = lanmod.recv(self.peer)
                self.assertEqual(data, bytes([0x10, 0, 0, counter]) + text)
                self.assertEqual(port, source_port)

        # Sending again sends the same again, and leaves no line in the log.
        k.send()
        data, _ = lanmod.recv(self.peer)
        self.assertEqual(data, bytes([0x10, 0, 0, 6]) + b"<facepalm>")

        # A host name is resolved at each send.
        k.set_partner("stacja-b")
        k.send()
        data, (_, port) = lanmod.recv(self.peer)
        self.assertEqual(data, bytes([0x10, 0, 0, 7]) + b"<facepalm>")
        self.assertEqual(port, source_port)

        # A name that cannot be resolved: the error box, then the program goes on.
        k.set_partner("nieznana-stacja")
        k.send()
        box = k.desktop.window("^Error$")
        self.assertIn("nieznana-stacja", k.desktop.read(box, ERROR_TEXT))
        k.desktop.keys("Return")
        lanmod.wait_for(lambda: not k.desktop.windows("^Error$"), 5, what="error box to close")
        self.assertIsNone(k.process.poll())

        # The failed attempt used counter 8.
        k.set_partner(self.b.ip)
        k.send()
        data, _ = lanmod.recv(self.peer)
        self.assertEqual(data, bytes([0x10, 0, 0, 9]) + b"<facepalm>")
        # Sending leaves no line; the unanswered search once a minute does.
        self.assertEqual(k.log(), ["I'm (10.77.0.1) stacja-a",
                                   "10.77.0.2 nie odpowiada: Klient zamknięty, komputer wyłączony lub UDP 8760 zablokowany"])

    def test_second_copy_shows_bind_error_and_ends(self):
        first = Klient(self.a)
        self.assertEqual(first.greeting(), ["I'm (10.77.0.1) stacja-a"])

        second = Klient(self.a)
        box = second.desktop.window("^Error$")
        self.assertEqual(second.desktop.read(box, ERROR_TEXT),
                         "Could not bind socket. Address and port are already in use.")
        self.assertIsNone(second.process.poll(), "the program must wait for the box to be closed")
        second.desktop.keys("Return")
        self.assertEqual(second.process.wait(10), 1, "a station that could not start ends with status 1")

        # The first station still answers a search.
        self.peer.sendto(bytes.fromhex("0000abcd"), (self.a.ip, 8760))
        data, (ip, _) = lanmod.recv(self.peer)
        self.assertEqual((data, ip), (bytes.fromhex("01000000"), self.a.ip))
        self.assertIsNone(first.process.poll())


if __name__ == "__main__":
    lanmod.main()
