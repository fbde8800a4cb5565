"""The desktop session cannot take the station down: session buses at every
kind of address, silent, slow or half-broken; a notification service that
restarts; a flood of senders; a bus that stops while the program ends; and
a flood on the station's netlink socket. The real binary, next to raw peers.
"""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

from lab import lan as lanmod
from lab.desktop import Desktop, Klient, notification_recorder

LAB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lab")
SEARCH = bytes.fromhex("00000000")
WINDOW_WITHIN = 3.5  # seconds from exec to the main window, whatever the bus: 2.5 s at most for the bus


class FakeBus:
    """A made-up session bus of one behaviour, listening in a station's
    network namespace (abstract and TCP sockets belong to one)."""

    def __init__(self, station, kind, behaviour, name):
        self.behaviour = behaviour
        self.connections = []

        def listen():
            if kind == "tcp":
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.bind(("127.0.0.1", 0))
                self.address = f"tcp:host=127.0.0.1,port={s.getsockname()[1]}"
            else:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.bind("\0" + name if kind == "abstract" else name)
                self.address = f"unix:abstract={name}" if kind == "abstract" else f"unix:path={name}"
            s.listen(16)
            return s
        self.socket = station.in_namespace(listen)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, _ = self.socket.accept()
            except OSError:
                return
            self.connections.append(c)
            threading.Thread(target=self.converse, args=(c,), daemon=True).start()

    def converse(self, c):
        try:
            if self.behaviour == "silent" or not c.recv(256):
                return
            if self.behaviour == "garbage":
                c.sendall(b"HELLO THERE\r\n")
                return
            c.sendall(b"OK 0123456789abcdef0123456789abcdef\r\n")  # and then nothing more: authenticated, silent
        except OSError:
            pass

    def close(self):
        self.socket.close()
        for c in self.connections:
            c.close()


class DelayingProxy:
    """A real bus behind a proxy that holds its first answer on each
    connection for delay seconds: a bus on a loaded machine."""

    def __init__(self, path, bus_path, delay):
        self.bus_path, self.delay = bus_path, delay
        self.sockets = []
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.bind(path)
        self.socket.listen(16)
        self.address = f"unix:path={path}"
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, _ = self.socket.accept()
            except OSError:
                return
            b = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            b.connect(self.bus_path)
            self.sockets += [c, b]
            threading.Thread(target=self.pump, args=(c, b, 0), daemon=True).start()
            threading.Thread(target=self.pump, args=(b, c, self.delay), daemon=True).start()

    @staticmethod
    def pump(src, dst, delay):
        first = True
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if first and delay:
                    time.sleep(delay)
                first = False
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.socket.close()
        for s in self.sockets:
            s.close()


def window_in_time(test, a, desktop, peer):
    """Starts the station, checks that its window came within WINDOW_WITHIN
    and that it answers a search, and closes it; the seconds to the window."""
    shown, k = start_timed(test, a, desktop)
    peer.sendto(SEARCH, (a.ip, 8760))
    data, _ = lanmod.recv(peer)
    test.assertEqual(data[:2], b"\x01\x00")
    k.greeting()
    test.assertLess(shown, WINDOW_WITHIN)
    k.close()
    k.process.wait(10)
    return shown


def start_timed(test, a, desktop):
    """Starts the station; the seconds to its main window, and the station."""
    started = time.monotonic()
    k = Klient(a, desktop=desktop)
    return time.monotonic() - started, k


class EveryBus(unittest.TestCase):
    """The window appears, and the station answers, whatever the session bus."""

    ROWS = [
        # (row, entries: kind:behaviour or "-" for nobody; "unset" for the runtime directory's fallback)
        ("unset, the runtime directory's bus hangs", "unset"),
        ("unix:path, silent", ["path:silent"]),
        ("unix:abstract, silent", ["abstract:silent"]),
        ("unix:runtime=yes, silent", ["runtime:silent"]),
        ("tcp, silent", ["tcp:silent"]),
        ("garbage, then silent", ["path:garbage"]),
        ("authenticated, then silent", ["path:authenticated"]),
        ("silent, then an entry that fails at once", ["path:silent", "-"]),
        ("silent, then a tcp entry", ["path:silent", "tcp:silent"]),
        ("nobody there", ["-"]),
    ]

    def test_window_and_answer(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)
        figures = []
        for row, entries in self.ROWS:
            with self.subTest(row):
                d = Desktop(a)
                runtime = d.env["XDG_RUNTIME_DIR"]
                buses = []
                if entries == "unset":
                    buses.append(FakeBus(a, "path", "silent", os.path.join(runtime, "bus")))
                    del d.env["DBUS_SESSION_BUS_ADDRESS"]
                else:
                    address = []
                    for n, entry in enumerate(entries):
                        if entry == "-":
                            address.append(f"unix:path={runtime}/nobody")
                            continue
                        kind, behaviour = entry.split(":")
                        if kind == "runtime":
                            buses.append(FakeBus(a, "path", behaviour, os.path.join(runtime, "bus")))
                            address.append("unix:runtime=yes")
                        else:
                            name = f"klient-bus-{os.getpid()}-{n}" if kind == "abstract" else f"{runtime}/bus{n}"
                            buses.append(FakeBus(a, kind, behaviour, name))
                            address.append(buses[-1].address)
                    d.env["DBUS_SESSION_BUS_ADDRESS"] = ";".join(address)
                figures.append(f"{row}: {window_in_time(self, a, d, peer):.2f} s")
                for bus in buses:
                    bus.close()
        print("figure: exec to the main window, per session bus: " + "; ".join(figures), flush=True)


class AccessibilityBus(unittest.TestCase):
    """With a healthy session bus, an accessibility bus that takes the
    connection and never answers, named where Qt's bridge finds it, is left
    out for the run: the window comes within the check's deadline."""

    ROWS = [
        ("the display's AT_SPI_BUS property, silent", "display", "silent"),
        ("the display's AT_SPI_BUS property, authenticated, then silent", "display", "authenticated"),
        ("AT_SPI_BUS_ADDRESS, silent", "environment", "silent"),
        ("AT_SPI_BUS_ADDRESS, authenticated, then silent", "environment", "authenticated"),
    ]

    def test_window_and_answer(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)
        figures = []
        for row, source, behaviour in self.ROWS:
            with self.subTest(row):
                d = Desktop(a)
                d.session_bus()
                bus = FakeBus(a, "path", behaviour, os.path.join(d.env["XDG_RUNTIME_DIR"], "a11y-bus"))
                if source == "display":
                    d.x("xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", bus.address)
                else:
                    d.env["AT_SPI_BUS_ADDRESS"] = bus.address
                figures.append(f"{row}: {window_in_time(self, a, d, peer):.2f} s")
                bus.close()
        print("figure: exec to the main window, per accessibility bus: " + "; ".join(figures), flush=True)


class HungRegistry(unittest.TestCase):
    """A real accessibility bus whose registry (at-spi2-registryd) is
    stopped, a screen reader on: the check asks the registry what Qt's
    bridge asks it, so the window is painted and the station answers within
    the check's deadline, accessibility left out for the run."""

    def test_window_and_first_answer(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)
        d = Desktop(a)
        d.session_bus()
        d.accessibility_bus()

        def ask(bus, *call):
            return d.x("dbus-send", bus, "--print-reply", *call, check=False)
        address = ask("--session", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")
        address = address.split('string "', 1)[1].split('"', 1)[0]
        bus = f"--bus={address}"
        # The registry is started on demand; then it is stopped, as a hung one is.
        ask(bus, "--dest=org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
            "org.a11y.atspi.Registry.GetRegisteredEvents")
        out = ask(bus, "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                  "string:org.a11y.atspi.Registry")
        pid = int(out.split("uint32")[1].split()[0])

        def end_registry():
            try:
                os.kill(pid, signal.SIGCONT)
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.addCleanup(end_registry)
        os.kill(pid, signal.SIGSTOP)
        d.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        started = time.monotonic()
        k = Klient(a, desktop=d)
        shown = time.monotonic() - started
        peer.sendto(SEARCH, (a.ip, 8760))
        data, _ = lanmod.recv(peer, 30)
        answered = time.monotonic() - started
        self.assertEqual(data[:2], b"\x01\x00")
        k.greeting()
        quick = k.drop_down()
        print(f"figure: the accessibility registry stopped, a screen reader on: the window {shown:.2f} s and the "
              f"first search answered {answered:.2f} s after exec, the drop-down in {quick:.3f} s", flush=True)
        self.assertLess(answered, WINDOW_WITHIN + 1)
        self.assertLess(quick, 0.5)
        k.close()
        k.process.wait(10)


class SlowBus(unittest.TestCase):
    """A bus that answers late, within the check's deadline, is kept: the
    screen reader still finds both windows."""

    def test_screen_reader_behind_a_slow_bus(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)
        figures = []
        for delay in (0.6, 2.0):
            with self.subTest(delay=delay):
                d = Desktop(a)
                bus_daemon = d.session_bus()
                d.accessibility_bus()
                proxy = DelayingProxy(os.path.join(d.env["XDG_RUNTIME_DIR"], "slow-bus"), bus_daemon.split("=", 1)[1],
                                      delay)
                reader_env = dict(d.env)
                d.env["DBUS_SESSION_BUS_ADDRESS"] = proxy.address
                d.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
                shown, k = start_timed(self, a, d)
                k.greeting()
                # The check's round trip and Qt's own each meet the delay once.
                self.assertLess(shown, 2 * delay + 1)
                k.search()
                lanmod.recv(peer)

                def frames():
                    apps = json.loads(a.run(["/usr/bin/python3", os.path.join(LAB, "at_spi_tree.py")], env=reader_env).stdout)
                    names = [w["name"] for app in apps for w in app["children"] if w["role"] == "frame"]
                    return sorted(names) if {"Klient", "Select Partner"} <= set(names) else None
                self.assertEqual(lanmod.wait_for(frames, 15, what="both windows through AT-SPI"),
                                 ["Klient", "Select Partner"])
                figures.append(f"{delay} s: window after {shown:.2f} s")
                k.close()
                k.process.wait(10)
                proxy.close()
        print(f"figure: a session bus that answers late, both windows found by the screen reader: "
              f"{'; '.join(figures)}", flush=True)



class Notifications(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b = lanmod.two_stations(self)
        self.desktop = Desktop(self.a)
        self.desktop.session_bus()
        self.peer = self.b.socket(8760)

    def recorder(self, *args):
        return notification_recorder(self.a, self.desktop, *args)

    def elsewhere(self):
        """Another window, focused, so that the station's is not the active one."""
        p = self.a.popen(["xmessage", "-geometry", "+800+600", "elsewhere"], env=self.desktop.env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        win = self.desktop.window("^xmessage$")
        self.desktop.x("xdotool", "windowfocus", "--sync", win)
        time.sleep(0.3)  # for the station to see that its window is no longer active
        return p, win

    def focused(self):
        return self.desktop.x("xdotool", "getwindowfocus").strip()

    def say(self, text, sender=None):
        (sender or self.peer).sendto(bytes.fromhex("10000000") + text, (self.a.ip, 8760))

    def test_service_restarted(self):
        first, calls = self.recorder("--actions")
        k = Klient(self.a, desktop=self.desktop)
        k.greeting()
        _, other = self.elsewhere()
        self.say(b"siema")
        self.assertEqual(calls.get(timeout=10)["id"], 1)

        # A new daemon counts from 1 again; its notification 1 is another program's.
        first.terminate()
        first.wait(5)
        second, calls = self.recorder("--actions")
        time.sleep(0.5)
        second.stdin.write("invoke 1 default\n")
        second.stdin.flush()
        time.sleep(1)
        self.assertEqual(self.focused(), other, "a foreign notification's click raised the station")
        self.say(b"Elo")
        call = calls.get(timeout=10)
        self.assertEqual(call["replaces"], 0, "the next notification asked to replace another's")

    def test_flood_of_senders(self):
        _, calls = self.recorder()
        k = Klient(self.a, desktop=self.desktop)
        k.greeting()
        self.elsewhere()
        # One sender's messages replace its notification, as ever.
        one = []
        for text in (b"siema", b"Elo"):
            self.say(text)
            one.append(calls.get(timeout=10))
        self.assertEqual([c["replaces"] for c in one], [0, one[0]["id"]])

        def flood():
            raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
            destination = socket.inet_aton(self.a.ip)
            until = time.monotonic() + 20
            n = 0
            while time.monotonic() < until:
                source = socket.inet_aton(f"100.64.{n // 250 % 20}.{1 + n % 250}")  # 5,000 senders
                udp = struct.pack("!HHHH", 20000 + n % 5000, 8760, 8 + 6, 0) + bytes.fromhex("10000000") + b"hi"
                raw.sendto(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n & 0xFFFF, 0, 64,
                                       socket.IPPROTO_UDP, 0, source, destination) + udp, (self.a.ip, 0))
                n += 1
                if n % 100 == 0:
                    time.sleep(0.1)  # about 1,000 a second
            raw.close()
            return n
        sent = self.b.in_namespace(flood)
        time.sleep(1)
        made = []
        while not calls.empty():
            made.append(calls.get())
        new = [c for c in made if c["replaces"] == 0]
        print(f"figure: {sent:,} messages from 5,000 senders in 20 s while elsewhere: {len(made)} notifications "
              f"asked for, {len(new)} of them new", flush=True)
        # Five new ones every ten seconds, and the one summary.
        self.assertLessEqual(len(new), 3 * 5 + 1)
        self.assertGreater(len(made), len(new))

    def test_hung_accessibility_service(self):
        """org.a11y.Bus owned by a service that never answers, on a healthy
        session bus: the session bus is kept, so notifications come; only
        accessibility is left out."""
        _, calls = self.recorder()
        launcher = self.desktop.accessibility_bus(launch=False)
        os.kill(launcher.pid, signal.SIGSTOP)
        self.addCleanup(lambda: launcher.poll() is None and os.kill(launcher.pid, signal.SIGCONT))
        self.desktop.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        started = time.monotonic()
        k = Klient(self.a, desktop=self.desktop)
        shown = time.monotonic() - started
        k.greeting()
        self.elsewhere()
        self.say(b"Elo")
        call = calls.get(timeout=10)
        self.assertEqual(call["body"], "Elo")
        quick = k.drop_down()
        print(f"figure: org.a11y.Bus hung on a healthy session bus: the window {shown:.2f} s after exec, the "
              f"message's notification came, the drop-down opened in {quick:.3f} s", flush=True)
        self.assertLess(quick, 0.5)

    def test_exit_with_a_stopped_bus(self):
        _, calls = self.recorder()
        # A desktop with a screen reader's bus, whose bridge talks to the session bus too.
        self.a.popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=self.desktop.env,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.desktop.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        k = Klient(self.a, desktop=self.desktop)
        k.greeting()
        self.elsewhere()
        # The namespace's prefix execs its command: the process started is the daemon.
        daemon = [p for p in self.lan.processes if "dbus-daemon" in p.args]
        self.assertTrue(daemon, "no bus daemon of the desktop")
        pid = daemon[0].pid
        os.kill(pid, signal.SIGSTOP)
        self.addCleanup(lambda: os.kill(pid, signal.SIGCONT))
        self.say(b"Elo")  # reaching the notification service now waits for a bus that never answers
        k.wait_log(lambda l: l[-1] == "10.77.0.2->Elo", what="the message")
        quick = k.drop_down()
        self.assertLess(quick, 0.3, "the window waited for the bus")
        closed = time.monotonic()
        k.close()
        k.process.wait(10)
        ended = time.monotonic() - closed
        print(f"figure: session bus daemon stopped: a message shown, the drop-down opened in {quick:.3f} s, and the "
              f"program ended {ended:.2f} s after its window was closed", flush=True)
        self.assertLess(ended, 1.0)





def address_watch_port(station):
    """The netlink port of the one socket in station's namespace that
    listens to IPv4 address changes (group 0x10): the station's."""
    for line in lanmod.run("ip", "netns", "exec", station.ns, "cat", "/proc/net/netlink").stdout.splitlines()[1:]:
        fields = line.split()
        if fields[1] == "0" and int(fields[3], 16) & 0x10:
            return int(fields[2])
    raise AssertionError("the station listens to no address changes")


class NetlinkFlood(unittest.TestCase):
    """Root processes in the station's namespace flood the netlink socket
    the station listens to address changes on, one a core for half the
    cores but one, so that the station and the desktop keep theirs."""

    def test_click_and_search_answered(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)
        k = Klient(a)
        k.greeting()
        idle = k.drop_down()
        port = str(address_watch_port(a))
        floods = [a.popen([sys.executable, os.path.join(LAB, "netlink_flood.py"), "6", port], stdout=subprocess.PIPE, text=True)
                  for _ in range(max(2, len(os.sched_getaffinity(0)) // 2 - 1))]
        time.sleep(1.5)
        click = k.drop_down()
        asked = time.monotonic()
        peer.sendto(SEARCH, (a.ip, 8760))
        data, _ = lanmod.recv(peer)
        answered = time.monotonic() - asked
        sent = sum(int(f.communicate(timeout=30)[0] or 0) for f in floods)
        self.assertEqual(data[:2], b"\x01\x00")
        print(f"figure: netlink flood ({sent:,} messages from {len(floods)} processes): the drop-down opened in "
              f"{click:.3f} s ({idle:.3f} s idle), a search answered after {answered * 1000:.0f} ms", flush=True)
        self.assertLess(click, 0.3)
        self.assertLess(answered, 0.3)


if __name__ == "__main__":
    lanmod.main()
