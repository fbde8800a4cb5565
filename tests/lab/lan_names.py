"""Computers that say their own names, as the LAN's own services do, in a
station's namespace: a NetBIOS node-status responder (what a Windows
computer answers on UDP 137) and a multicast DNS responder (what Avahi, macOS
and Windows 10 answer on 224.0.0.251:5353) for the station's address. Each
takes a name to give, or a forger's rules. They run on threads until the LAN
closes."""

import socket
import struct
import threading

MDNS_GROUP = "224.0.0.251"


def _reverse(ip):
    return ".".join(reversed(ip.split("."))) + ".in-addr.arpa"


def _labels(data, at):
    """The name at at (no compression: the station asks without it) and where it ends."""
    labels = []
    while data[at]:
        size = data[at]
        labels.append(data[at + 1:at + 1 + size].decode("latin-1"))
        at += 1 + size
    return ".".join(labels), at + 1


def _name(text):
    return b"".join(bytes([len(label)]) + label.encode("latin-1") for label in text.split(".")) + b"\0"


class _Responder(threading.Thread):
    def __init__(self, station, sock, answer):
        super().__init__(daemon=True)
        self.sock, self.answer, self.asked = sock, answer, []
        sock.settimeout(0.2)
        self.stopped = False
        station.lan.on_close.append(self.stop)
        self.start()

    def stop(self):
        self.stopped = True
        self.join(5)

    def run(self):
        while not self.stopped:
            try:
                data, sender = self.sock.recvfrom(2048)
            except OSError:
                continue
            try:
                reply = self.answer(data)
            except (IndexError, struct.error):
                reply = None
            self.asked.append((data, sender))
            if reply:
                self.sock.sendto(reply, sender)


def netbios(station, name, workgroup="WORKGROUP"):
    """Answers node-status requests for "*" with name as the workstation's
    unique name, the workgroup's and the file server's after it."""
    sock = station.socket(137)

    def answer(query):
        (ident, flags, questions), qname = struct.unpack("!HHH", query[:6]), query[12:46]
        if flags & 0x8000 or questions != 1 or qname != b"\x20CK" + b"A" * 30 + b"\0" or query[46:50] != b"\0\x21\0\x01":
            return None
        entries = [(name, 0x00, 0x0400), (workgroup, 0x00, 0x8400), (name, 0x20, 0x0400)]
        data = bytes([len(entries)]) + b"".join(
            n.encode("latin-1").ljust(15, b" ")[:15] + bytes([suffix]) + struct.pack("!H", f) for n, suffix, f in entries)
        data += bytes(46)
        return (struct.pack("!HHHHHH", ident, 0x8400, 0, 1, 0, 0) + qname
                + struct.pack("!HHIH", 0x21, 1, 0, len(data)) + data)

    return _Responder(station, sock, answer)


def mdns(station, name=None, forge=None):
    """Answers PTR questions for the station's own address with name; a
    forger (forge set) answers every PTR question it sees about another
    address with forge."""
    def make():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", 5353))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(MDNS_GROUP) + socket.inet_aton(station.ip))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(station.ip))
        return s
    sock = station.in_namespace(make)
    station.lan.sockets.append(sock)
    mine = _reverse(station.ip)

    def answer(query):
        ident, flags, questions = struct.unpack("!HHH", query[:6])
        if flags & 0x8000 or questions != 1:
            return None
        asked, end = _labels(query, 12)
        qtype, _ = struct.unpack("!HH", query[end:end + 4])
        if qtype != 12 or (asked.lower() == mine) == bool(forge):
            return None
        target = _name(forge or f"{name}.local")
        # A legacy unicast answer: the id and the question again, no cache flush.
        return (struct.pack("!HHHHHH", ident, 0x8400, 1, 1, 0, 0) + query[12:end + 4]
                + struct.pack("!HHHIH", 0xC00C, 12, 1, 10, len(target)) + target)

    return _Responder(station, sock, answer)
