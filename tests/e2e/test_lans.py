"""A station on two LANs, on a dead link and on a network that changes
under it: the real binary, next to raw peers that check the wire."""

import contextlib
import threading
import time
import unittest

from lab import lan as lanmod
from lab.desktop import Klient

SEARCH = bytes.fromhex("00000000")
ERROR_TEXT = (150, 18)  # on the error box's message


def own_lines(k):
    """The log lines of the station answering, and hearing, itself."""
    return [l for l in k.log() if l.startswith(("... [stacja-a", "Odp. [stacja-a"))]


class TwoLans(unittest.TestCase):
    """Wired stacja-b on 10.77.0.0/24, stacja-c on an isolated 10.78.0.0/24."""

    def build(self, default_route):
        self.lan, self.a, self.b = lanmod.two_stations(self, default_route=default_route)
        self.other = lanmod.Lan(subnet="10.78.0", default_route=False)
        self.addCleanup(self.other.close)
        self.c = self.other.add_station("stacja-c", 3)
        _, self.a_second = self.other.attach(self.a, 1, "stacja-a")
        self.peer_b = self.b.socket(8760, pktinfo=True)
        self.peer_c = self.c.socket(8760, pktinfo=True)

    def test_search_reaches_both_and_lists_the_station_once(self):
        for default_route in (True, False):
            with self.subTest(default_route=default_route):
                self.build(default_route)
                k = Klient(self.a)
                self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])
                k.search()
                got_b, (from_b, port_b), to_b = lanmod.recv_with_destination(self.peer_b)
                got_c, (from_c, port_c), to_c = lanmod.recv_with_destination(self.peer_c)
                self.assertEqual((got_b, from_b, to_b), (SEARCH, self.a.ip, "255.255.255.255"))
                self.assertEqual((got_c, from_c, to_c), (SEARCH, self.a_second, "255.255.255.255"))
                self.assertEqual(port_b, port_c, "both copies leave by the one sending socket")
                self.peer_b.sendto(bytes.fromhex("01000000"), (self.a.ip, 8760))
                k.wait_listed(2)
                self.peer_c.sendto(bytes.fromhex("01000000"), (self.a_second, 8760))
                k.wait_listed(3)
                time.sleep(0.5)
                self.assertEqual(k.search_height(), k.listed_height(3), "the station listed itself more than once")
                self.assertEqual(len(own_lines(k)), 2, own_lines(k))
                self.assertIn("Odp. [stacja-c(10.78.0.3) Port klienta: 8760]", k.log())
                self.assertFalse(k.desktop.windows("^Error$"))

                # The first other station is chosen, never the station itself.
                k.ok()
                lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
                self.assertEqual(k.partner(), self.b.ip)
                self.lan.close()
                self.other.close()

    def test_cable_pulled_on_the_default_route(self):
        self.build(default_route=True)
        # The bridge's end of stacja-a's wired link goes down: no carrier, the route stays.
        lanmod.run("ip", "-n", self.lan.bridge_ns, "link", "set", f"{self.lan.tag}p1", "down")
        k = Klient(self.a)
        k.greeting()
        k.search()
        got, (sender, _), _ = lanmod.recv_with_destination(self.peer_c)
        self.assertEqual((got, sender), (SEARCH, self.a_second))
        self.peer_c.sendto(bytes.fromhex("01000000"), (self.a_second, 8760))
        k.wait_listed(2)
        self.assertFalse(k.desktop.windows("^Error$"))
        k.ok()
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        self.assertEqual(k.partner(), self.c.ip)

        # Plugged in again: the next search reaches the wired LAN too.
        lanmod.run("ip", "-n", self.lan.bridge_ns, "link", "set", f"{self.lan.tag}p1", "up")
        lanmod.wait_for(lambda: "LOWER_UP" in lanmod.run("ip", "-n", self.a.ns, "link", "show", self.a.link).stdout,
                        10, what="carrier on the wired link")
        k.search()
        got_b, (sender, _), _ = lanmod.recv_with_destination(self.peer_b)
        got_c, _, _ = lanmod.recv_with_destination(self.peer_c)
        self.assertEqual((got_b[:2], sender, got_b), (b"\x00\x00", self.a.ip, got_c))
        self.peer_b.sendto(bytes.fromhex("01000000"), (self.a.ip, 8760))
        self.peer_c.sendto(bytes.fromhex("01000000"), (self.a_second, 8760))
        k.wait_listed(3)


def next_search(peer, station_ips, timeout):
    """The next search request from one of station_ips that peer receives,
    passing over the answers that come before it."""
    deadline = time.monotonic() + timeout
    while True:
        data, (sender, _), _ = lanmod.recv_with_destination(peer, max(0.05, deadline - time.monotonic()))
        if data[:2] == b"\x00\x00" and len(data) == 4 and sender in station_ips:
            return data


class OneLanTwoLinks(unittest.TestCase):
    """A docked laptop: cable and Wi-Fi on the same LAN, one subnet."""

    def test_one_copy_and_every_peer_listed_once(self):
        lan, a, b = lanmod.two_stations(self)
        c = lan.add_station("stacja-c", 3)
        wifi, a_second = lan.second_link(a, 5)
        lan.hosts[a_second] = "stacja-a"
        lan.write_hosts()
        peer_c = c.socket(8760, pktinfo=True)
        kb = Klient(b)
        kb.greeting()
        k = Klient(a)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])
        # The routes' metrics as a docked laptop has them, cable first, and the
        # other way round: the copy leaves by the link the routing table prefers.
        for preferred, metrics in (((a.link, a.ip), (10, 600)), ((wifi, a_second), (600, 10))):
            with self.subTest(preferred=preferred[0]):
                for link in (a.link, wifi):
                    lanmod.run("ip", "-n", a.ns, "route", "del", "10.77.0.0/24", "dev", link, check=False)
                for (link, ip), metric in zip(((a.link, a.ip), (wifi, a_second)), metrics):
                    lanmod.run("ip", "-n", a.ns, "route", "add", "10.77.0.0/24", "dev", link, "src", ip,
                               "metric", str(metric))
                k.search()
                got, (sender, _), to = lanmod.recv_with_destination(peer_c)
                self.assertEqual((got[:2], to), (b"\x00\x00", "255.255.255.255"))
                self.assertEqual(sender, preferred[1], "the copy left by the link the routing table does not prefer")
                with self.assertRaises(OSError, msg="a second copy of the search reached the LAN"):
                    lanmod.recv_with_destination(peer_c, 1.5)
                peer_c.sendto(bytes.fromhex("01000000"), (sender, 8760))
                k.wait_listed(3)
                time.sleep(0.5)
                self.assertEqual(k.search_height(), k.listed_height(3), "a station was listed twice")
                k.ok()
                lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="the search window to go")
        searched = [l for l in kb.log() if l.startswith("... [stacja-a(")]
        self.assertEqual(len(searched), 2, searched)


class FullSendBuffer(unittest.TestCase):
    """A search clicked while the station's send buffer is full of the
    user's messages queued on a slow link: it leaves once there is room,
    with no box."""

    def check(self, two_lans):
        lan, a, b = lanmod.two_stations(self)
        peers = [b.socket(8760, pktinfo=True)]
        own = {a.ip}
        if two_lans:
            other = lanmod.Lan(subnet="10.78.0", default_route=False)
            self.addCleanup(other.close)
            c = other.add_station("stacja-c", 3)
            own.add(other.attach(a, 1, "stacja-a")[1])
            peers.append(c.socket(8760, pktinfo=True))
        # A small buffer, as an ordinary user's where the system's cap is small.
        k = Klient(a, args=("--send-buffer", "16384"))
        k.greeting()
        asker = b.socket(0)
        k.fill_send_buffer(lan, b)
        k.search()
        for peer in peers:
            with self.assertRaises(OSError, msg="the search left although the buffer was full"):
                next_search(peer, own, 1.0)
        self.assertFalse(k.desktop.windows("^Error$"))

        lan.fast_link(a)
        for peer in peers:
            self.assertEqual(len(next_search(peer, own, 10)), 4)
        time.sleep(0.5)
        self.assertFalse(k.desktop.windows("^Error$"), "a box for a search that only waited")
        # And the station still answers.
        asker.settimeout(5)
        asker.sendto(bytes(4), (a.ip, 8760))
        lanmod.wait_for(lambda: any(l.startswith("... [stacja-b(10.77.0.2) Port: ") for l in k.log()[-3:]),
                        what="the next search logged")

    def test_one_lan(self):
        self.check(two_lans=False)

    def test_two_lans(self):
        self.check(two_lans=True)

    def test_a_second_search_replaces_the_first(self):
        # Searched, OK on the empty list, searched again, all while the buffer
        # is full: when room comes one search leaves, the newer, and every
        # station is listed once.
        for two_lans in (False, True):
            with self.subTest(two_lans=two_lans):
                lan, a, b = lanmod.two_stations(self)
                peers = [b.socket(8760)]
                if two_lans:
                    other = lanmod.Lan(subnet="10.78.0", default_route=False)
                    self.addCleanup(other.close)
                    c = other.add_station("stacja-c", 3)
                    other.attach(a, 1, "stacja-a")
                    peers.append(c.socket(8760))
                k = Klient(a, args=("--send-buffer", "16384"))
                k.greeting()
                k.fill_send_buffer(lan, b)
                k.search()
                k.ok()
                lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="the empty list to go")
                k.search()
                lan.fast_link(a)
                searches = []
                for peer in peers:
                    while True:
                        try:
                            data, (ip, _) = lanmod.recv(peer, 3.0)
                        except OSError:
                            break
                        if data[:1] == b"\x00" and ip in (a.ip, "10.78.0.1"):
                            searches.append(data)
                            peer.sendto(bytes.fromhex("01000000"), (ip, 8760))
                listed = 2 + (1 if two_lans else 0)
                k.wait_listed(listed)
                time.sleep(1.0)
                height = k.search_height()
                print(f"figure: two searches behind a full buffer ({'two LANs' if two_lans else 'one LAN'}): "
                      f"{len(searches)} search datagram(s) reached the peers, the list is as high as "
                      f"{listed} entries: {height == k.listed_height(listed)}", flush=True)
                self.assertEqual(len(searches), len(peers), "more than one search left")
                self.assertEqual(len({d[2:] for d in searches}), 1, "the copies carry different counters")
                self.assertEqual(height, k.listed_height(listed), "a station was listed twice")
                k.close()
                k.process.wait(10)


class RoutedNetworks(unittest.TestCase):
    """Two LANs joined by a router that forwards unicast and, with
    bc_forwarding, directed broadcasts: no search of stacja-a's own LAN
    reaches stacja-c and stacja-d on the other, unless --search names
    them, by a directed broadcast, a network or the stations."""

    def setUp(self):
        here = lanmod.Lan(subnet="10.77.0", default_route=False)
        self.addCleanup(here.close)
        there = lanmod.Lan(subnet="10.78.0", default_route=False)
        self.addCleanup(there.close)
        router = here.add_station("router", 254, named=False)
        self.router_link, _ = there.attach(router, 254)
        for setting in ("net.ipv4.ip_forward=1", "net.ipv4.conf.all.bc_forwarding=1",
                        f"net.ipv4.conf.{router.link}.bc_forwarding=1"):
            lanmod.run("ip", "netns", "exec", router.ns, "sysctl", "-qw", setting)
        self.router = router
        self.a = here.add_station("stacja-a", 1)
        lanmod.run("ip", "-n", self.a.ns, "route", "add", "10.78.0.0/24", "via", "10.77.0.254")
        self.others = [there.add_station(name, octet) for name, octet in (("stacja-c", 3), ("stacja-d", 4))]
        for other in self.others:
            lanmod.run("ip", "-n", other.ns, "route", "add", "10.77.0.0/24", "via", "10.78.0.254")
        # The names of the other LAN, as an office's name server would give them.
        self.a.own_hosts_lines = [f"{o.ip} {o.hostname}" for o in self.others]
        here.write_hosts()
        self.stop = threading.Event()
        self.addCleanup(self.stop.set)
        for other in self.others:
            threading.Thread(target=self.answer, args=(other.socket(8760),), daemon=True).start()

    def answer(self, sock):
        """A station of the other LAN: every search answered, by unicast."""
        sock.settimeout(0.1)
        while not self.stop.is_set():
            try:
                data, (sender, _) = sock.recvfrom(100)
            except OSError:
                continue
            if len(data) == 4 and data[:2] == b"\x00\x00":
                sock.sendto(b"\x01\x00\x00\x00", (sender, 8760))

    def searches_through_the_router(self, seconds):
        """The searches for the other LAN that reach the router from this
        one, with their times: the router sends on only those for addresses
        that answer on the link."""
        import socket as socket_module
        seen = []

        def sniff():
            # ETH_P_ALL: only taps of every protocol see what leaves.
            raw = socket_module.socket(socket_module.AF_PACKET, socket_module.SOCK_DGRAM, socket_module.htons(3))
            raw.bind((self.router.link, 3))
            raw.settimeout(0.1)
            until = time.monotonic() + seconds
            while time.monotonic() < until:
                try:
                    packet, where = raw.recvfrom(2048)
                except OSError:
                    continue
                if (where[1] == 0x0800 and where[2] != socket_module.PACKET_OUTGOING and packet[9] == 17
                        and packet[16:19] == bytes([10, 78, 0]) and packet[22:24] == b"\x22\x38"
                        and packet[28:30] == b"\x00\x00"):
                    seen.append((time.monotonic(), socket_module.inet_ntoa(packet[16:20])))
            raw.close()
        return threading.Thread(target=lambda: self.router.in_namespace(sniff)), seen

    @contextlib.contextmanager
    def station(self, form):
        """stacja-a with --search form, closed whatever a subtest found, so
        that the next one binds the port."""
        k = Klient(self.a, args=("--search", form) if form else ())
        try:
            yield k
        finally:
            k.close()
            k.process.wait(10)

    def test_found_only_with_the_option_by_each_form(self):
        figures = []
        for form in (None, "10.78.0.255", "10.78.0.0/24", "10.78.0.3,10.78.0.4"):
            with self.subTest(form=form), self.station(form) as k:
                k.greeting()
                sniffer, seen = self.searches_through_the_router(6 if form and "/" in form else 2)
                sniffer.start()
                time.sleep(0.3)  # listening before the first search leaves
                clicked = time.monotonic()
                k.search()
                if form is None:
                    time.sleep(2)
                    self.assertEqual(k.search_height(), k.listed_height(1), "the other LAN was reached without the option")
                    listed = None
                else:
                    k.wait_listed(3, timeout=10)
                    listed = time.monotonic() - clicked
                sniffer.join()
                to = [d for _, d in seen]
                if form == "10.78.0.0/24":
                    self.assertEqual(len(to), 254, "one search per address")
                    self.assertEqual(len(set(to)), 254)
                    span = seen[-1][0] - seen[0][0]
                    rate = (len(seen) - 1) / span
                    self.assertLess(rate, 110, "faster than the pace")
                    figures.append(f"{form}: both listed {listed:.2f} s after the click; 254 searches at the "
                                   f"router in {span:.2f} s ({rate:.0f} a second)")
                elif form:
                    self.assertEqual(sorted(set(to)), sorted(form.split(",")))
                    figures.append(f"{form}: both listed {listed:.2f} s after the click; at the router: "
                                   f"{sorted(set(to))}")
                else:
                    self.assertEqual(to, [])
                    figures.append("without the option: nothing through the router, only the station itself listed")
        print(f"figure: a routed network, per form: {'; '.join(figures)}", flush=True)


class Renumbered(unittest.TestCase):
    def test_greeted_while_another_interface_flaps(self):
        # A Wi-Fi that roams: an address comes and goes every 300 ms on a
        # second interface. The new own address is greeted all the same,
        # within the settling's bound.
        lan, a, b = lanmod.two_stations(self)
        k = Klient(a)
        k.greeting()
        lanmod.run("ip", "-n", a.ns, "link", "add", "wlan0", "type", "veth", "peer", "name", "wlan0p")
        for link in ("wlan0", "wlan0p"):
            lanmod.run("ip", "-n", a.ns, "link", "set", link, "up")
        flapping = {"on": True}

        def flap():
            up = False
            while flapping["on"]:
                lanmod.run("ip", "-n", a.ns, "addr", "del" if up else "add", "10.88.0.5/24", "dev", "wlan0",
                           check=False)
                up = not up
                time.sleep(0.3)
        flapper = threading.Thread(target=flap, daemon=True)
        flapper.start()
        self.addCleanup(lambda: (flapping.update(on=False), flapper.join()))
        time.sleep(1.0)
        renumbered = time.monotonic()
        lanmod.renumber(lan, a, "10.77.0.9", "stacja-a")
        lines = k.wait_log(lambda l: len(l) == 2, timeout=10, what="the new address greeted")
        delay = time.monotonic() - renumbered
        self.assertEqual(lines[1], "I'm (10.77.0.9) stacja-a")
        print(f"figure: renumbered while another interface flaps every 300 ms: greeted after {delay:.1f} s",
              flush=True)
        self.assertLess(delay, 4.0)

    def test_new_address_greeted_and_known_as_own(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)
        k = Klient(a)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])

        new = "10.77.0.9"
        lanmod.renumber(lan, a, new, "stacja-a")
        lines = k.wait_log(lambda lines: len(lines) == 2, what="a second greeting")
        self.assertEqual(lines, ["I'm (10.77.0.1) stacja-a", "I'm (10.77.0.9) stacja-a"])
        time.sleep(1.5)
        self.assertEqual(len(k.log()), 2, "one greeting for the whole change")

        k.search()
        data, (sender, _) = lanmod.recv(peer)
        self.assertEqual((data, sender), (SEARCH, new))
        # The station's own reply comes first; the new address is its own.
        lanmod.wait_for(lambda: any(l.startswith("Odp. [stacja-a(10.77.0.9)") for l in k.log()), what="own reply")
        peer.sendto(bytes.fromhex("01000000"), (new, 8760))
        k.wait_listed(2)
        k.ok()
        lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
        self.assertEqual(k.partner(), b.ip)

    def test_new_address_without_a_name(self):
        """As on a Debian laptop: the host name is on 127.0.1.1, and the new
        LAN has no names for its addresses."""
        lan, a, b = lanmod.two_stations(self)
        a.own_hosts_lines = ["127.0.1.1 stacja-a"]
        lan.write_hosts()
        peer = b.socket(8760)
        k = Klient(a)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])

        new = "10.77.0.9"
        lanmod.renumber(lan, a, new)
        lines = k.wait_log(lambda lines: len(lines) == 2, what="a line for the new address")
        self.assertEqual(lines, ["I'm (10.77.0.1) stacja-a", "I'm (10.77.0.9) "])
        time.sleep(1.5)
        self.assertFalse(k.desktop.windows("^Error$"), "a box in the middle of the run")
        peer.sendto(SEARCH, (new, 8760))
        data, (sender, _) = lanmod.recv(peer)
        self.assertEqual((data[:2], sender), (b"\x01\x00", new))
        k.wait_log(lambda l: l[-1] == "... [stacja-b(10.77.0.2) Port: 8760]", what="the search logged")

    def test_only_loopback_left(self):
        lan, a, b = lanmod.two_stations(self)
        lanmod.run("ip", "-n", a.ns, "link", "del", a.link)
        k = Klient(a)
        k.greeting()
        k.search()
        box = k.desktop.window("^Error$", timeout=10)
        # The system's own word: nowhere for the search to go.
        self.assertEqual(k.desktop.read(box, ERROR_TEXT), "Could not send to 255.255.255.255: Network is unreachable")


if __name__ == "__main__":
    lanmod.main()
