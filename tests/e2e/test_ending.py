"""How the real klient ends: what the user did before closing is finished
first (a message still waiting for its partner's name or for room, the
clipboard handed to the desktop's clipboard manager), and nothing else
holds the end, whatever ends it and whatever the session bus does."""

import os
import select
import signal
import socket
import subprocess
import threading
import time
import unittest

from lab import lan as lanmod
from lab.desktop import Desktop, Klient, Mutter, notification_recorder

MESSAGE = bytes.fromhex("10000000")


def port_taken(station):
    """Whether a second station could not bind UDP 8760 now."""
    def attempt():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind(("0.0.0.0", 8760))
            return False
        except OSError:
            return True
        finally:
            s.close()
    return station.in_namespace(attempt)


def ended_after(k, started, timeout=30):
    k.process.wait(timeout)
    return time.monotonic() - started


class PendingMessages(unittest.TestCase):
    def closed_while_pending(self, k, peer, arrives_within, close=None):
        """Closes the window at once after a send (or does close()); the
        message's arrival at peer and the program's end, in seconds from
        the close."""
        (close or k.close)()
        closed = time.monotonic()
        lanmod.wait_for(lambda: not k.desktop.windows("^Klient$"), 1, interval=0.02, what="the window to go")
        hidden = time.monotonic() - closed
        self.assertIsNone(k.process.poll(), "the program ended with a message unsent")
        self.assertFalse(port_taken(k.station), "port 8760 still held after the window had closed")
        # Answers to searches may come before it.
        until = closed + arrives_within
        while True:
            data, (ip, _) = lanmod.recv(peer, timeout=max(0.1, until - time.monotonic()))
            if data[:1] == b"\x10":
                break
        arrived = time.monotonic() - closed
        ended = ended_after(k, closed)
        self.assertEqual((data[:1], data[4:], ip), (b"\x10", b"Elo", k.station.ip))
        self.assertEqual(k.process.returncode, 0)
        self.assertLess(ended - arrived, 1.0, "the program stayed after its message had left")
        return hidden, arrived, ended

    def test_behind_a_slow_name(self):
        lan, a, b = lanmod.two_stations(self, dead_dns=True)
        dns = lanmod.SlowNameServer(lan, {"biuro-b": b.ip}, delay=3.0)
        peer = b.socket(8760)
        k = Klient(a)
        k.greeting()
        k.set_partner("biuro-b")
        k.pick(0)
        k.send()
        hidden, arrived, ended = self.closed_while_pending(k, peer, arrives_within=8)
        self.assertTrue(any(name == "biuro-b" for name, _, _ in dns.asked))
        self.assertGreater(arrived, 2.0, "the name came sooner than its server gave it")
        print(f"figure: closed with a message waiting 3 s for its name: window gone in {hidden:.2f} s, "
              f"message at the peer {arrived:.2f} s and the program ended {ended:.2f} s after the close",
              flush=True)

    def slow_name(self, clipboard_manager=False, desktop=Desktop):
        """A station whose message to biuro-b waits 3 s for the name, sent;
        on a desktop with a clipboard manager if asked."""
        lan, a, b = lanmod.two_stations(self, dead_dns=True)
        lanmod.SlowNameServer(lan, {"biuro-b": b.ip}, delay=3.0)
        peer = b.socket(8760)
        desktop = desktop(a)
        if clipboard_manager:
            self.manager = a.popen([os.environ["CLIPBOARD_MANAGER"]], env=desktop.env, stdout=subprocess.PIPE, text=True)
            self.assertEqual(self.manager.stdout.readline().strip(), "READY")
        k = Klient(a, desktop=desktop)
        k.greeting()
        k.set_partner("biuro-b")
        k.pick(0)
        k.send()
        return k, peer

    def test_signals_end_as_a_close(self):
        """What a logout or a task manager sends is a close: with no close
        before it, and 0.5 s into the wait after one, the message still
        leaves; a second signal ends at once."""
        figures = []
        for name in ("SIGTERM", "SIGHUP", "SIGINT"):
            number = getattr(signal, name)
            with self.subTest(signal=name, closed_first=False):
                k, peer = self.slow_name()
                _, arrived, ended = self.closed_while_pending(k, peer, 8, lambda: k.process.send_signal(number))
                figures.append(f"{name} alone: message at the peer {arrived:.2f} s, ended {ended:.2f} s")

            with self.subTest(signal=name, closed_first=True):
                k, peer = self.slow_name()

                def close_then_signal():
                    k.close()
                    time.sleep(0.5)
                    k.process.send_signal(number)
                _, arrived, ended = self.closed_while_pending(k, peer, 8, close_then_signal)
                figures.append(f"{name} 0.5 s after the close: message at the peer {arrived:.2f} s, ended {ended:.2f} s")

        k, _ = self.slow_name()
        k.process.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        self.assertIsNone(k.process.poll(), "the first signal ended it with a message unsent")
        second = time.monotonic()
        k.process.send_signal(signal.SIGTERM)
        ended = ended_after(k, second)
        self.assertLess(ended, 0.5)
        self.assertEqual(k.process.returncode, 128 + signal.SIGTERM)
        figures.append(f"a second SIGTERM: ended {ended:.2f} s after it, status {k.process.returncode}")
        print(f"figure: {'; '.join(figures)}", flush=True)

    def test_display_gone_during_the_wait(self):
        """The display ends 0.5 s into the wait for a message's name: the
        message needs none, and still leaves."""
        figures = []
        for way, desktop, display in (("X server", Desktop, lambda d: d.xvfb),
                                      ("Wayland compositor", Mutter, lambda d: d.mutter)):
            with self.subTest(way=way):
                k, peer = self.slow_name(desktop=desktop)

                def close_then_kill():
                    k.close()
                    lanmod.wait_for(lambda: not k.desktop.windows("^Klient$"), 1, interval=0.02,
                                    what="the window to go")
                    time.sleep(0.5)
                    display(k.desktop).kill()
                _, arrived, ended = self.closed_while_pending(k, peer, 8, close_then_kill)
                figures.append(f"{way} killed 0.5 s into the wait: message at the peer {arrived:.2f} s, "
                               f"ended {ended:.2f} s after the close, status {k.process.returncode}")
        print(f"figure: {'; '.join(figures)}", flush=True)

    def test_behind_a_slow_name_with_a_clipboard_manager(self):
        """Both at once: the clipboard handed over at once, the message still
        waited for."""
        k, peer = self.slow_name(clipboard_manager=True)
        _, arrived, ended = self.closed_while_pending(k, peer, 8)
        self.assertTrue(self.manager.stdout.readline().startswith("SAVED "))
        print(f"figure: closed with a message waiting 3 s for its name and a clipboard manager: message at the "
              f"peer {arrived:.2f} s, ended {ended:.2f} s after the close", flush=True)

    def test_started_again_at_once(self):
        """Closed with a message pending and started again at once: the new
        copy binds port 8760, greets and receives, while the old one's
        message still leaves."""
        k, peer = self.slow_name()
        k.close()
        closed = time.monotonic()
        again = Klient(k.station, desktop=k.desktop)
        started = time.monotonic() - closed
        lines = again.greeting()
        self.assertEqual(lines, ["I'm (10.77.0.1) stacja-a"])
        self.assertFalse(again.desktop.windows("^Error$"), "the bind error")
        data, _ = lanmod.recv(peer, 8)
        self.assertEqual(data[4:], b"Elo")
        ended = ended_after(k, closed)
        self.assertEqual(k.process.returncode, 0)
        peer.sendto(MESSAGE + b"siema", (k.station.ip, 8760))
        again.wait_log(lambda l: l[-1] == "10.77.0.2->siema", what="the new copy receives")
        print(f"figure: started again at once after a close with a message pending: its window {started:.2f} s "
              f"after the close, no bind error; the old copy's message left and it ended {ended:.2f} s after the close",
              flush=True)

    def test_behind_a_full_send_buffer(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(8760)
        k = Klient(a, args=("--send-buffer", "16384"))
        k.greeting()
        k.fill_send_buffer(lan, b)
        k.send()
        # Cleared after a second: what queued on the slow link is dropped.
        timer = threading.Timer(1.0, lan.fast_link, (a,))
        timer.start()
        self.addCleanup(timer.cancel)
        hidden, arrived, ended = self.closed_while_pending(k, peer, arrives_within=8)
        print(f"figure: closed with a message waiting for room in a full send buffer: window gone in "
              f"{hidden:.2f} s, message at the peer {arrived:.2f} s and the program ended {ended:.2f} s after "
              f"the close", flush=True)

    def test_a_name_that_never_comes(self):
        lan, a, b = lanmod.two_stations(self, dead_dns=True)
        k = Klient(a)
        k.greeting()
        k.set_partner("nieznana-stacja")
        k.send()
        k.close()
        closed = time.monotonic()
        ended = ended_after(k, closed)
        self.assertEqual(k.process.returncode, 0)
        self.assertLess(ended, 11.0)
        self.assertFalse(k.desktop.windows("^Error$"), "a box after the window had gone")
        print(f"figure: closed with a message to a name a dead name server never gives: ended {ended:.2f} s "
              f"after the close", flush=True)

    def test_nothing_pending(self):
        lan, a, b = lanmod.two_stations(self)
        peer = b.socket(0)
        k = Klient(a)
        k.greeting()
        # Answers to others' searches are nobody's to wait for.
        lan.fill_send_buffer(a, peer)
        k.close()
        closed = time.monotonic()
        ended = ended_after(k, closed)
        self.assertEqual(k.process.returncode, 0)
        self.assertLess(ended, 0.5)
        print(f"figure: closed with nothing of the user's pending, answers waiting for room: ended "
              f"{ended:.2f} s after the close", flush=True)


class Clipboard(unittest.TestCase):
    def setUp(self):
        self.lan, self.a, self.b = lanmod.two_stations(self)

    @staticmethod
    def saved(manager, timeout=5):
        """The manager's next line, or None when it says nothing in time."""
        ready, _, _ = select.select([manager.stdout], [], [], timeout)
        return manager.stdout.readline().rstrip("\n") if ready else None

    def manager(self, desktop, *args):
        p = self.a.popen([os.environ["CLIPBOARD_MANAGER"], *args], env=desktop.env,
                         stdout=subprocess.PIPE, text=True)
        self.assertEqual(p.stdout.readline().strip(), "READY")
        return p

    def test_copied_text_outlives_the_program(self):
        for window_manager in (False, True):
            with self.subTest(window_manager=window_manager):
                desktop = Desktop(self.a, window_manager=window_manager)
                manager = self.manager(desktop)
                k = Klient(self.a, desktop=desktop)
                # Reading the log copies it, as the user's ctrl+c does.
                copied = "\n".join(k.greeting())
                self.assertEqual(desktop.clipboard(), copied)
                k.close()
                closed = time.monotonic()
                ended = ended_after(k, closed)
                self.assertEqual(self.saved(manager), "SAVED " + copied)
                self.assertEqual(desktop.clipboard(), copied, "the clipboard went with the program")
                # The manager's answer ends the wait, not its 1 s limit.
                self.assertLess(ended, 0.5)
                print(f"figure: clipboard after the end (window manager: {window_manager}): {desktop.clipboard()!r}; "
                      f"the program ended {ended:.2f} s after the close", flush=True)

    def test_copied_text_outlives_a_signal(self):
        for name in ("SIGTERM", "SIGHUP"):
            with self.subTest(signal=name):
                desktop = Desktop(self.a)
                manager = self.manager(desktop)
                k = Klient(self.a, desktop=desktop)
                copied = "\n".join(k.greeting())
                k.process.send_signal(getattr(signal, name))
                ended = ended_after(k, time.monotonic())
                self.assertEqual(self.saved(manager), "SAVED " + copied)
                self.assertEqual(desktop.clipboard(), copied, "the clipboard went with the program")
                print(f"figure: clipboard after {name}: {desktop.clipboard()!r}; ended {ended:.2f} s after it",
                      flush=True)

    def test_a_manager_that_never_answers(self):
        desktop = Desktop(self.a)
        self.manager(desktop, "--silent")
        k = Klient(self.a, desktop=desktop)
        k.greeting()
        k.close()
        ended = ended_after(k, time.monotonic())
        self.assertLess(ended, 1.6)
        print(f"figure: a clipboard manager that never answers: ended {ended:.2f} s after the close", flush=True)


class WaysToEnd(unittest.TestCase):
    """Each way the program is ended, with the session bus's daemon stopped
    while a notification is on its way to it: ended within a second."""

    WAYS = ["window closed", "SIGTERM", "SIGINT", "SIGHUP", "X server gone", "Wayland compositor gone",
            "session bus gone, then closed"]

    def test_ways(self):
        figures = []
        for way in self.WAYS:
            for bus in ("running", "stopped"):
                with self.subTest(way=way, bus=bus):
                    figures.append(f"{way}, bus {bus}: {self.end(way, bus):.2f} s")
        print(f"figure: the end, per way: {'; '.join(figures)}", flush=True)

    def end(self, way, bus):
        lan, a, b = lanmod.two_stations(self)
        if way.startswith("Wayland"):
            desktop = Mutter(a)  # with its session bus; the station runs through its Xwayland
        else:
            desktop = Desktop(a)
            desktop.session_bus()
        notification_recorder(a, desktop)
        daemon = [p for p in lan.processes if "dbus-daemon" in p.args][-1]
        k = Klient(a, desktop=desktop)
        k.greeting()
        a.popen(["xmessage", "-geometry", "+800+600", "elsewhere"], env=desktop.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desktop.x("xdotool", "windowfocus", "--sync", desktop.window("^xmessage$"))
        time.sleep(0.3)
        if bus == "stopped":
            os.kill(daemon.pid, signal.SIGSTOP)
            self.addCleanup(lambda: daemon.poll() is None and os.kill(daemon.pid, signal.SIGCONT))
        peer = b.socket(0)
        peer.sendto(MESSAGE + b"Elo", (a.ip, 8760))
        k.wait_log(lambda l: l[-1] == "10.77.0.2->Elo", what="the message")
        time.sleep(0.3)
        started = time.monotonic()
        if way == "window closed":
            k.close()
        elif way.startswith("SIG"):
            k.process.send_signal(getattr(signal, way))
        elif way == "X server gone":
            desktop.xvfb.kill()
        elif way.startswith("Wayland"):
            desktop.mutter.kill()
        else:
            daemon.kill()
            daemon.wait()
            time.sleep(0.3)
            started = time.monotonic()
            k.close()
        ended = ended_after(k, started)
        lan.close()
        self.assertLess(ended, 1.0)
        return ended


if __name__ == "__main__":
    lanmod.main()
