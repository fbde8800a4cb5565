"""What a hostile LAN cannot take from the user, on the real binary:
searches from forged senders that never answer on the link, and a session
bus that takes connections and never answers.

Figures are printed, not asserted; the tests judge what the station does.
"""

import os
import re
import socket
import time
import unittest

from lab import lan as lanmod
from lab.desktop import Desktop, Klient

SEARCH = bytes.fromhex("00000000")


def send_buffer(station):
    """The send buffer the kernel gave the station's sending socket, the one
    UDP socket of it not on port 8760."""
    out = lanmod.run("ip", "netns", "exec", station.ns, "ss", "-uamnH").stdout.split("\n")
    for line, memory in zip(out, out[1:]):
        fields = line.split()
        found = re.search(r"tb(\d+)", memory)
        if len(fields) >= 4 and not fields[3].endswith(":8760") and found:
            return int(found.group(1))
    raise AssertionError(f"no sending socket in {out}")


def sending_ports(station):
    """The local ports of the station's UDP sockets not on port 8760."""
    out = lanmod.run("ip", "netns", "exec", station.ns, "ss", "-uanH").stdout.split("\n")
    return {int(f[3].rsplit(":", 1)[1]) for f in (line.split() for line in out)
            if len(f) >= 4 and not f[3].endswith(":8760")}


class ForgedSenders(unittest.TestCase):
    def test_forged_flood_costs_no_click(self):
        # As root the socket gets the send buffer it asks for; without
        # CAP_NET_ADMIN, as an ordinary user, only what net.core.wmem_max
        # allows: Debian's default cap, asked for as such, since this
        # machine's is larger. There the answers wait for room.
        ordinary = ["--bounding-set=-net_admin", "--", os.environ["KLIENT_BINARY"], "--send-buffer", "212992"]
        for name, binary, args in (("root", None, ()), ("without CAP_NET_ADMIN", "/usr/bin/setpriv", ordinary),
                                   ("a 16 KiB send buffer", None, ("--send-buffer", "16384"))):
            with self.subTest(buffer=name):
                lan, a, b = lanmod.two_stations(self)
                k = Klient(a, binary=binary, args=args)
                k.greeting()
                idle = k.drop_down()

                b.forge_searches(a.ip, 3000)
                click = k.drop_down()

                # A real station's search during the flood: answered once there is room.
                peer = b.socket(8760)
                asked = time.monotonic()
                peer.sendto(SEARCH, (a.ip, 8760))
                data, (_, port) = lanmod.recv(peer, timeout=8)
                answered = time.monotonic() - asked
                self.assertEqual(data[:2], b"\x01\x00")
                # Answers and the user's datagrams leave from one port, as from one socket.
                self.assertEqual(sending_ports(a), {port})
                again = k.drop_down()

                buffer = send_buffer(a)
                if binary:
                    self.assertEqual(buffer, 2 * 212992, "not the small buffer the case is about")
                self.assertLess(click, 0.3, "the click waited for the flood")
                # Answers held for link-layer addresses that never come
                # give way: a searcher is answered within about a second.
                self.assertLess(answered, 2.0, "a real station's answer waited behind forged ones")

                closed = time.monotonic()
                k.close()
                k.process.wait(10)
                exited = time.monotonic() - closed
                print(f"figure: 3,000 forged searches ({name}): a click opened the drop-down in {click:.3f} s "
                      f"({idle:.3f} s idle, {again:.3f} s after the real search); a real station's search answered "
                      f"after {answered:.2f} s; the program ended {exited:.2f} s after its window was closed; "
                      f"send buffer {buffer:,} bytes",
                      flush=True)
                lan.close()


class StuckSessionBus(unittest.TestCase):
    """A bus that takes connections and never reads them: a hung daemon."""

    def test_window_answers_and_messages(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)

        # The time a window takes without any bus, for comparison.
        started = time.monotonic()
        plain = Klient(a)
        without = time.monotonic() - started
        plain.greeting()
        plain.close()
        plain.process.wait(10)

        d = Desktop(a)
        path = os.path.join(d.env["XDG_RUNTIME_DIR"], "stuck-bus")
        stuck = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stuck.bind(path)
        stuck.listen(64)
        self.addCleanup(stuck.close)
        d.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={path}"
        log = os.path.join(lan.tmp, "stuck-bus.log")
        started = time.monotonic()
        k = Klient(a, desktop=d, log=log)
        shown = time.monotonic() - started
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])

        peer.sendto(SEARCH, (a.ip, 8760))
        data, _ = lanmod.recv(peer)
        self.assertEqual(data[:2], b"\x01\x00")
        peer.sendto(bytes.fromhex("10000000") + b"siema", (a.ip, 8760))
        k.wait_log(lambda l: l[-1] == "10.77.0.2->siema", what="the message")
        with open(log) as f:
            printed = [l for l in f.read().splitlines() if l.strip()]
        self.assertEqual(len(printed), len(set(printed)), printed)
        print(f"figure: session bus that never answers: window up after {shown:.2f} s ({without:.2f} s with no bus)",
              flush=True)


if __name__ == "__main__":
    lanmod.main()
