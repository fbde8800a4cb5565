"""A small LAN of network namespaces for end-to-end tests.

One namespace holds a bridge; every station gets a namespace of its own
with a veth link on that bridge, its own address, hostname, hosts file and
resolv.conf, and (unless the LAN is built without one) a default route on
its link. The resolv.conf is empty, or, for a LAN whose name server is
dead, names an address on the link that no host owns, so that every
question the hosts file cannot answer waits for the resolver's time-out.
Everything made here is torn
down again by close(), also after a failed test; processes are killed by
the PID we started them with.
"""

import ctypes
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

_libc = ctypes.CDLL(None, use_errno=True)
_CLONE_NEWNET = 0x40000000


def require_root():
    """Exits with SKIP unless the namespaces can be built."""
    if os.geteuid() != 0:
        print("SKIP: building network namespaces needs root; run the suite as root (CI does).")
        raise SystemExit(SKIP)
    for tool in ("ip", "unshare", "Xvfb", "xdotool", "xclip"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed; the README's test command installs it.")
            raise SystemExit(SKIP)


def main():
    """The end-to-end files' entry point: skips without root, runs the
    file's tests, and exits with their verdict."""
    import __main__
    import unittest
    require_root()
    result = unittest.main(module=__main__, exit=False, verbosity=2).result
    raise SystemExit(0 if result.wasSuccessful() else 1)


def run(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, **kw)


class Station:
    def __init__(self, lan, name, hostname, ip):
        self.lan = lan
        self.ns = name
        self.hostname = hostname
        self.ip = ip

    def prefix(self):
        """Command prefix that runs inside this station's namespace, with its hostname."""
        return ["ip", "netns", "exec", self.ns, "unshare", "--uts", "--",
                "sh", "-c", f'hostname "{self.hostname}" && exec "$@"', "sh"]

    def add_address(self, ip, hostname=None, write_hosts=True):
        """A further address on this station's link, named in every hosts file if given."""
        run("ip", "-n", self.ns, "addr", "add", f"{ip}/{self.lan.prefix_len}", "dev", self.link)
        if hostname:
            self.lan.hosts[ip] = hostname
            if write_hosts:
                self.lan.write_hosts()

    def senders(self, ips):
        """A socket on each of the further addresses ips of this station's link."""
        out = []
        for ip in ips:
            self.add_address(ip)
            out.append(self.socket(0, bind_ip=ip))
        return out

    def forge_searches(self, target, count, first=0):
        """count search requests to target:8760 from as many made-up senders
        off the LAN (100.64.0.0/10, from number first on), which the target
        answers through its on-link default route and whose link-layer
        addresses never resolve. Sent from a raw socket in this namespace."""
        def send():
            raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
            destination = socket.inet_aton(target)
            search = bytes(4)
            for n in range(first, first + count):
                source = socket.inet_aton(f"100.{64 + n // 62500}.{n // 250 % 250}.{1 + n % 250}")
                udp = struct.pack("!HHHH", 20000 + n % 30000, 8760, 8 + len(search), 0) + search
                ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n & 0xFFFF, 0, 64, socket.IPPROTO_UDP,
                                 0, source, destination)
                raw.sendto(ip + udp, (target, 0))
            raw.close()
        self.in_namespace(send)

    def flood_searches(self, target, seconds, senders=1):
        """Search requests to target:8760 as fast as one thread sends them,
        for seconds: from this station's own address when senders is 1, else
        from that many made-up senders off the LAN in rotation (see
        forge_searches). Returns the number sent."""
        def send():
            if senders == 1:
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                packets, way = [bytes(4)], (target, 8760)
            else:
                s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
                destination = socket.inet_aton(target)
                packets, way = [], (target, 0)
                for n in range(senders):
                    source = socket.inet_aton(f"100.{64 + n // 62500}.{n // 250 % 250}.{1 + n % 250}")
                    udp = struct.pack("!HHHH", 20000 + n % 30000, 8760, 12, 0) + bytes(4)
                    packets.append(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n & 0xFFFF, 0, 64,
                                               socket.IPPROTO_UDP, 0, source, destination) + udp)
            packets *= max(1, 1000 // len(packets))  # a look at the clock every thousand or so
            sent = 0
            until = time.monotonic() + seconds
            while time.monotonic() < until:
                for packet in packets:
                    try:
                        s.sendto(packet, way)
                    except OSError:  # the link's queue is full: the flood goes on
                        pass
                sent += len(packets)
            s.close()
            return sent
        return self.in_namespace(send)

    def in_namespace(self, work):
        """Runs work() on a thread that has entered this station's network namespace."""
        result = {}

        def run():
            try:
                fd = os.open(f"/var/run/netns/{self.ns}", os.O_RDONLY)
                try:
                    if _libc.setns(fd, _CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns failed")
                finally:
                    os.close(fd)
                result["value"] = work()
            except Exception as e:  # handed to the caller's thread
                result["error"] = e

        # setns() moves only the calling thread; what it makes keeps its namespace.
        t = threading.Thread(target=run)
        t.start()
        t.join()
        if "error" in result:
            raise result["error"]
        return result.get("value")

    def popen(self, args, env=None, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(self.prefix() + list(args), env=env, **kw)
        self.lan.processes.append(p)
        return p

    def run(self, args, env=None, timeout=30, check=True):
        return subprocess.run(self.prefix() + list(args), env=env, timeout=timeout,
                              check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, text=True)

    def socket(self, port=0, bind_ip="0.0.0.0", broadcast=False, pktinfo=False):
        """A UDP socket that lives in this station's namespace."""
        def make():
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            if broadcast:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            if pktinfo:
                s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            s.bind((bind_ip, port))
            return s
        s = self.in_namespace(make)
        self.lan.sockets.append(s)
        return s


class Lan:
    """Build with add_station(); always close()."""

    made = 0  # LANs of this process, so that two at once have names of their own

    def __init__(self, subnet="10.77.0", prefix_len=24, default_route=True, dead_dns=False, resolver_options=None):
        Lan.made += 1
        self.tag = f"k{os.getpid() % 100000}{'abcdefghij'[Lan.made % 10]}"
        self.subnet = subnet
        self.prefix_len = prefix_len
        self.default_route = default_route
        self.nameserver = f"{subnet}.250" if dead_dns and prefix_len == 24 else None
        self.resolver_options = resolver_options  # for instance "timeout:30 attempts:5": a look-up that hangs
        self.bridge_ns = f"{self.tag}br"
        self.stations = []
        self.processes = []
        self.sockets = []
        self.hosts = {}  # ip -> hostname, written to every station's hosts file
        self.guests = []  # stations of other LANs with a link on this one
        self.on_close = []  # run first by close(), newest first
        self.tmp = tempfile.mkdtemp(prefix=f"{self.tag}-")
        run("ip", "netns", "add", self.bridge_ns)
        run("ip", "-n", self.bridge_ns, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", self.bridge_ns, "link", "set", "br0", "up")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def add_station(self, hostname, host_octet, named=True):
        index = len(self.stations) + 1
        ns = f"{self.tag}s{index}"
        ip = f"{self.subnet}.{host_octet}"
        inner, outer = f"{self.tag}v{index}", f"{self.tag}p{index}"
        run("ip", "netns", "add", ns)
        run("ip", "link", "add", inner, "type", "veth", "peer", "name", outer)
        run("ip", "link", "set", inner, "netns", ns)
        run("ip", "link", "set", outer, "netns", self.bridge_ns)
        run("ip", "-n", self.bridge_ns, "link", "set", outer, "master", "br0")
        run("ip", "-n", self.bridge_ns, "link", "set", outer, "up")
        run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "-n", ns, "addr", "add", f"{ip}/{self.prefix_len}", "dev", inner)
        run("ip", "-n", ns, "link", "set", inner, "up")
        if self.default_route:
            run("ip", "-n", ns, "route", "add", "default", "dev", inner)
        station = Station(self, ns, hostname, ip)
        station.link = inner
        station.own_hosts_lines = []    # before this LAN's names
        station.guest_hosts_lines = []  # after them: the names of other LANs it is on
        self.stations.append(station)
        if named:
            self.hosts[ip] = hostname
        self.write_hosts()
        return station

    def attach(self, station, host_octet, hostname=None):
        """A further link for station, a station of another Lan, on this LAN's
        bridge, with an address here and no route but the link's own; its
        hosts file names this LAN's stations too. Returns (link, address)."""
        index = len(self.guests) + 1
        inner, ip = self._link(station, f"{self.tag}g{index}", f"{self.tag}h{index}", host_octet)
        if hostname:
            self.hosts[ip] = hostname
        self.guests.append(station)
        self.write_hosts()
        return inner, ip

    def second_link(self, station, host_octet):
        """A further link for station, one of this LAN's, on the same bridge
        and subnet (cable and Wi-Fi on one LAN), with no name. Returns
        (link, address)."""
        self.links_added = getattr(self, "links_added", 0) + 1
        return self._link(station, f"{self.tag}w{self.links_added}", f"{self.tag}x{self.links_added}", host_octet)

    def _link(self, station, inner, outer, host_octet):
        """A veth from station's namespace to this LAN's bridge, up, with
        an address on this LAN. Returns (link, address)."""
        ip = f"{self.subnet}.{host_octet}"
        run("ip", "link", "add", inner, "type", "veth", "peer", "name", outer)
        run("ip", "link", "set", inner, "netns", station.ns)
        run("ip", "link", "set", outer, "netns", self.bridge_ns)
        run("ip", "-n", self.bridge_ns, "link", "set", outer, "master", "br0")
        run("ip", "-n", self.bridge_ns, "link", "set", outer, "up")
        run("ip", "-n", station.ns, "addr", "add", f"{ip}/{self.prefix_len}", "dev", inner)
        run("ip", "-n", station.ns, "link", "set", inner, "up")
        return inner, ip

    def slow_link(self, station, link=None):
        """The station's egress on link (its first by default) held to 8 kbit/s
        with room to queue: its socket's send buffer fills and stays full
        until fast_link()."""
        run("ip", "netns", "exec", station.ns, "tc", "qdisc", "add", "dev", link or station.link, "root",
            "tbf", "rate", "8kbit", "burst", "1600", "limit", "50000000")

    def fill_send_buffer(self, station, asker):
        """The station's link slowed (slow_link) and 400 searches from asker
        to it: its answers fill a small send buffer, which stays full until
        fast_link()."""
        self.slow_link(station)
        for _ in range(400):
            asker.sendto(bytes(4), (station.ip, 8760))
        time.sleep(0.5)

    def fast_link(self, station, link=None):
        """Undoes slow_link(): what queued there is dropped, and the buffer is free."""
        run("ip", "netns", "exec", station.ns, "tc", "qdisc", "del", "dev", link or station.link, "root")

    def write_hosts(self):
        # `ip netns exec` mounts /etc/netns/NAME/* over /etc/* for the command.
        lines = ["127.0.0.1 localhost"] + [f"{ip} {name}" for ip, name in self.hosts.items()]
        for s in self.stations:
            d = f"/etc/netns/{s.ns}"
            os.makedirs(d, exist_ok=True)
            with open(f"{d}/hosts", "w") as f:
                f.write("\n".join(s.own_hosts_lines + lines + s.guest_hosts_lines) + "\n")
            with open(f"{d}/resolv.conf", "w") as f:
                if self.nameserver:
                    f.write(f"nameserver {self.nameserver}\n")
                if self.resolver_options:
                    f.write(f"options {self.resolver_options}\n")
        # A guest's own LAN writes its files anew; a LAN that is a guest of its
        # own guest is not written again from there.
        if getattr(self, "_writing", False):
            return
        self._writing = True
        try:
            for g in self.guests:
                g.guest_hosts_lines = [f"{ip} {name}" for ip, name in self.hosts.items()]
                if g.lan is not self:
                    g.lan.write_hosts()
        finally:
            self._writing = False

    def close(self):
        while self.on_close:
            self.on_close.pop()()
        for s in self.sockets:
            s.close()
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
        deadline = time.time() + 5
        for p in self.processes:
            try:
                p.wait(max(0.1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for s in self.stations:
            run("ip", "netns", "del", s.ns, check=False)
            shutil.rmtree(f"/etc/netns/{s.ns}", ignore_errors=True)
        run("ip", "netns", "del", self.bridge_ns, check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)


class SlowNameServer:
    """The name server of a LAN built with dead_dns, at last answering: on
    its own station at .250, it answers the A question for each name in
    names (name -> address) after delay seconds, and every other question
    at once with "no such name"."""

    def __init__(self, lan, names, delay):
        self.names = {n.lower(): a for n, a in names.items()}
        self.delay = delay
        self.asked = []
        self.station = lan.add_station("dns", 250, named=False)
        self.sock = self.station.socket(53, bind_ip=lan.nameserver)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(512)
            except OSError:
                return
            if len(query) < 12:
                continue
            labels, i = [], 12
            while i < len(query) and query[i]:
                labels.append(query[i + 1:i + 1 + query[i]].decode("ascii", "replace"))
                i += 1 + query[i]
            qtype = struct.unpack("!H", query[i + 1:i + 3])[0] if i + 3 <= len(query) else 0
            question = query[12:i + 5]
            name = ".".join(labels).lower()
            self.asked.append((name, qtype, time.monotonic()))
            address = self.names.get(name)
            if address and qtype == 1:  # A
                answer = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + socket.inet_aton(address)
                reply = query[:2] + struct.pack("!HHHHH", 0x8180, 1, 1, 0, 0) + question + answer
                threading.Timer(self.delay, self.send, (reply, peer)).start()
            else:
                # A known name has no other record; anything else is no name at all.
                flags = 0x8180 if address else 0x8183
                self.send(query[:2] + struct.pack("!HHHHH", flags, 1, 0, 0, 0) + question, peer)

    def send(self, reply, peer):
        try:
            self.sock.sendto(reply, peer)
        except OSError:
            pass


def renumber(lan, station, new, name=None):
    """A new lease: the station's address goes, another comes, and the name
    service follows (with name, as a dynamic DNS update would)."""
    run("ip", "-n", station.ns, "addr", "del", f"{station.ip}/24", "dev", station.link)
    run("ip", "-n", station.ns, "addr", "add", f"{new}/24", "dev", station.link)
    run("ip", "-n", station.ns, "route", "replace", "default", "dev", station.link)
    del lan.hosts[station.ip]
    if name:
        lan.hosts[new] = name
    lan.write_hosts()


def two_stations(test, **lan_options):
    """The usual bed: stacja-a at .1 and stacja-b at .2, gone when the test is."""
    lan = Lan(**lan_options)
    test.addCleanup(lan.close)
    return lan, lan.add_station("stacja-a", 1), lan.add_station("stacja-b", 2)


def many_stations(station_name, count=250):
    """A /16 with station_name at 10.77.0.1 and, in one more namespace, count
    named addresses to answer from. Returns (lan, station, responder, ips);
    the caller closes the lan."""
    lan = Lan(subnet="10.77", prefix_len=16)
    station = lan.add_station(station_name, "0.1")
    responder = lan.add_station("odpowiadacze", "0.2", named=False)
    ips = [f"10.77.{1 + i // 200}.{1 + i % 200}" for i in range(count)]
    for n, ip in enumerate(ips):
        responder.add_address(ip, f"stacja-{n:03d}", write_hosts=False)
    lan.write_hosts()
    return lan, station, responder, ips


IP_PKTINFO = 8


class Drain(threading.Thread):
    """Counts what arrives on a socket until stopped; with keep, keeps each
    datagram and its sender's port in got."""

    def __init__(self, sock, keep=False):
        super().__init__(daemon=True)
        self.sock, self.count, self.stop, self.keep, self.got = sock, 0, False, keep, []
        sock.settimeout(0.2)

    def run(self):
        while not self.stop:
            try:
                data, (_, port) = self.sock.recvfrom(70000)
                if self.keep:
                    self.got.append((data, port))
                self.count += 1
            except OSError:
                pass


def udp_drops(station, port=8760):
    """The kernel's drop counter for the station's socket on port."""
    for line in station.run(["cat", "/proc/net/udp"]).stdout.splitlines()[1:]:
        fields = line.split()
        if fields[1].endswith(f":{port:04X}"):
            return int(fields[-1])
    return None


def recv_with_destination(sock, timeout=5.0):
    """(data, (ip, port), destination address) of the next datagram; the socket
    must have IP_PKTINFO set (see Station.socket(pktinfo=True))."""
    sock.settimeout(timeout)
    data, ancillary, _, sender = sock.recvmsg(70000, socket.CMSG_SPACE(12))
    for level, kind, value in ancillary:
        if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
            return data, sender, socket.inet_ntoa(value[8:12])  # in_pktinfo.ipi_addr
    raise AssertionError("no IP_PKTINFO on the datagram")


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def recv(sock, timeout=5.0):
    sock.settimeout(timeout)
    return sock.recvfrom(70000)
