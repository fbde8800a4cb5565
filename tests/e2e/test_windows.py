"""The Windows station, klient.exe under Wine, on a LAN with the Linux
station and raw peers that check the bytes."""

import os
import pty
import random
import select
import subprocess
import threading
import time
import unittest

from lab import lan as lanmod
from lab.desktop import Desktop, Klient
from lab.wine import WindowsKlient, binary, explorer_windows, foreground, wine_env
from test_lannames import TheirNames

ERROR_TEXT = (150, 18)  # on the error box's message
SEARCH = bytes.fromhex("00000000")
SCREENSHOT = os.path.abspath("windows-station.png")
SEARCH_SCREENSHOT = os.path.abspath("windows-search.png")
BALLOON_SCREENSHOT = os.path.abspath("windows-balloon.png")


def message(counter, text):
    return bytes([0x10, 0, counter >> 8, counter & 0xFF]) + text.encode("cp1250")


class WindowsStation(unittest.TestCase):
    def setUp(self):
        self.lan = lanmod.Lan()
        self.addCleanup(self.lan.close)
        self.w = self.lan.add_station("stacja-w", 1)
        self.b = self.lan.add_station("stacja-b", 2)

    def test_window_greeting_and_polish_both_ways(self):
        peer = self.b.socket(8760)
        k = WindowsKlient(self.w)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-w"])
        k.screenshot(SCREENSHOT)
        print(f"figure: the Windows station's window: {SCREENSHOT}")
        geometry = k.desktop.geometry(k.main)
        # The usual outer size less the title bar and borders Windows
        # adds; with no window manager Wine draws neither, so the X window
        # is the client area alone.
        self.assertLessEqual(geometry["WIDTH"], 340)
        self.assertTrue(260 < geometry["HEIGHT"] < 314, geometry)
        self.assertEqual(k.partner(), "")

        k.set_partner(self.b.ip)
        k.send()
        data, (ip, source_port) = lanmod.recv(peer)
        self.assertEqual((data, ip), (message(0, ""), self.w.ip))
        # Nothing came from the partner lately: one search after the message asks whether it is there.
        data, (_, port) = lanmod.recv(peer)
        self.assertEqual((data, port), (bytes.fromhex("00000001"), source_port))
        for counter, (index, text) in enumerate([(6, "Dzień dobry!"), (8, "kupa masa kał"), (0, "Elo")], start=2):
            with self.subTest(text=text):
                k.pick(index)
                k.send()
                data, (_, port) = lanmod.recv(peer)
                self.assertEqual(data, message(counter, text))
                self.assertEqual(port, source_port)

        # Every letter of the code page that Polish has, in from a raw peer.
        polish = "zażółć gęślą jaźń ZAŻÓŁĆ GĘŚLĄ JAŹŃ"
        self.b.socket(5555).sendto(message(0, polish), (self.w.ip, 8760))
        lines = k.wait_log(lambda l: l[-1] == f"10.77.0.2->{polish}", what="the raw peer's message")
        # The raw peer left the search unanswered, as a firewall would.
        self.assertEqual(lines, ["I'm (10.77.0.1) stacja-w",
                                 "10.77.0.2 nie odpowiada: Klient zamknięty, komputer wyłączony lub UDP 8760 zablokowany",
                                 f"10.77.0.2->{polish}"])
        self.assertEqual(k.partner(), self.b.ip)

        # A search from the raw peer is answered to port 8760 with the next counter.
        peer.sendto(bytes.fromhex("0000abcd"), (self.w.ip, 8760))
        data, (ip, port) = lanmod.recv(peer)
        self.assertEqual((data, ip, port), (bytes.fromhex("01000005"), self.w.ip, source_port))
        k.wait_log(lambda l: l[-1] == "... [stacja-b(10.77.0.2) Port: 8760]", what="the answer logged")

    def test_message_while_elsewhere_is_a_balloon(self):
        # The running station's icon in Wine's own tray (no tray of the
        # desktop's here); a message while another window is active is the
        # icon's balloon, none while the station's is; the icon goes at the end.
        peer = self.b.socket(5555)
        k = WindowsKlient(self.w)
        k.greeting()

        def tray():
            return [w for w, (name, _, _) in explorer_windows(k.desktop).items() if name == "Wine System Tray"]

        def balloons():
            return [w for w, (name, _, _) in explorer_windows(k.desktop).items() if not name]

        icon_tray = lanmod.wait_for(lambda: (tray() or [None])[0], 10, what="the tray icon")
        # Its blue face and orange bubble, where the tray is white.
        self.assertEqual([k.desktop.pixel(icon_tray, x, 10) != (255, 255, 255) for x in (4, 10, 30)],
                         [True, True, False])
        self.assertEqual(balloons(), [])

        # Wine shows a balloon 2 s after it is asked for.
        k.desktop.click(k.main, (150, 60))
        peer.sendto(message(0, "jestem tu"), (self.w.ip, 8760))
        k.wait_log(lambda l: l[-1] == "10.77.0.2->jestem tu", what="the message while active")
        time.sleep(3)
        self.assertEqual(balloons(), [], "a balloon while the station's window is active")

        # Another program's window over the station's, and active.
        main = k.desktop.geometry(k.main)
        self.w.popen(["xmessage", "-geometry", f"400x200+{main['X']}+{main['Y']}", "somewhere else"],
                     env=k.desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elsewhere = k.desktop.window("^xmessage$")
        k.desktop.x("xdotool", "windowfocus", "--sync", elsewhere)
        time.sleep(0.3)
        peer.sendto(message(1, "Dzień dobry!"), (self.w.ip, 8760))
        balloon = lanmod.wait_for(lambda: (balloons() or [None])[0], 10, what="the message's balloon")
        k.desktop.x("import", "-window", balloon, BALLOON_SCREENSHOT)
        print(f"figure: what Wine shows of a message: {BALLOON_SCREENSHOT}", flush=True)

        # A click on the icon brings the window up. Wine reports no click on
        # a balloon, and while a program of the X server's own has the
        # keyboard it hands it to none of its windows: what it holds in the
        # foreground tells.
        self.assertNotEqual(foreground(self.w, k.desktop), "Klient")
        k.desktop.x("xdotool", "mousemove", "--window", icon_tray, "10", "3", "click", "1")
        lanmod.wait_for(lambda: foreground(self.w, k.desktop) == "Klient", 10, what="the main window in front")
        self.assertEqual(k.log()[-1], "10.77.0.2->Dzień dobry!")

        k.close()
        self.assertEqual(k.process.wait(30), 0)
        lanmod.wait_for(lambda: not tray(), 10, what="the icon to leave the tray")

    def test_second_copy_shows_bind_error_and_ends(self):
        first = WindowsKlient(self.w)
        self.assertEqual(first.greeting(), ["I'm (10.77.0.1) stacja-w"])
        second = WindowsKlient(self.w, desktop=first.desktop, prefix=first.prefix)
        box = second.desktop.window("^Error$")
        self.assertEqual(second.desktop.read(box, ERROR_TEXT),
                         "Could not bind socket. Address and port are already in use.")
        self.assertIsNone(second.process.poll(), "the program must wait for the box to be closed")
        second.desktop.keys("Return")
        self.assertEqual(second.process.wait(15), 1, "a station that could not start ends with status 1")

        peer = self.b.socket(8760)
        peer.sendto(bytes.fromhex("00000000"), (self.w.ip, 8760))
        data, (ip, _) = lanmod.recv(peer)
        self.assertEqual((data, ip), (bytes.fromhex("01000000"), self.w.ip))
        self.assertIsNone(first.process.poll())

    def test_stream_of_datagrams_too_long(self):
        """Datagrams longer than the station keeps, faster than Wine reads
        them: each is dropped, and the close comes at once all the same,
        since every read counts toward the part and the end is heeded
        between reads."""
        k = WindowsKlient(self.w, desktop=Desktop(self.w, window_manager=True))
        k.greeting()
        stop = threading.Event()

        def stream():
            sock = self.b.socket(0)
            big = b"\x10\x00\x00\x00" + b"x" * 9000
            while not stop.is_set():
                try:
                    sock.sendto(big, (self.w.ip, 8760))
                except OSError:
                    pass
        streaming = threading.Thread(target=stream)
        streaming.start()
        self.addCleanup(streaming.join)
        self.addCleanup(stop.set)
        time.sleep(1.5)
        click = k.drop_down(timeout=60)
        k.close()
        closed = time.monotonic()
        status = k.process.wait(30)
        ended = time.monotonic() - closed
        stop.set()
        print(f"figure: Windows station under a stream of 9,000-byte datagrams: drop-down {click:.2f} s, "
              f"closed in {ended:.2f} s", flush=True)
        self.assertEqual(status, 0)
        self.assertLess(ended, 3.0)

    def test_flood(self):
        # 200,000 mixed datagrams, as the Linux station's flood: the window
        # answers the user throughout, and every search is answered.
        peer = self.b.socket(8760)
        # A window manager, as every Windows desktop has one: with none,
        # Wine waits a second for each window it hides to be withdrawn.
        k = WindowsKlient(self.w, desktop=Desktop(self.w, window_manager=True))
        k.greeting()
        idle = k.drop_down()
        answers = lanmod.Drain(peer)
        answers.start()
        sent = {"message": 0, "search": 0, "reply": 0, "garbage": 0}

        def flood():
            rng = random.Random(8760)
            for i in range(200_000):
                kind = i % 5
                if kind in (0, 1):
                    data, what = b"\x10\x00\x00\x00" + f"f{i:06d}".encode(), "message"
                elif kind == 2:
                    data, what = b"\x00\x00\x12\x34", "search"
                elif kind == 3:
                    data, what = b"\x01\x00\x56\x78", "reply"
                else:
                    data, what = rng.randbytes(rng.randrange(0, 3000)), "garbage"
                try:
                    peer.sendto(data, (self.w.ip, 8760))
                    sent[what] += 1
                except OSError:
                    pass
                if i % 1000 == 999:
                    time.sleep(0.03)  # about the Linux flood's 7 s
        flooding = threading.Thread(target=flood)
        started = time.monotonic()
        flooding.start()
        time.sleep(1.0)
        clicks = [k.drop_down(timeout=60) for _ in range(3)]
        flooding.join()
        flood_seconds = time.monotonic() - started
        # Until every search is answered, or no more answers come.
        last, still = -1, 0
        while answers.count < sent["search"] and still < 10:
            time.sleep(0.5)
            still = still + 1 if answers.count == last else 0
            last = answers.count
        answers.stop = True
        # While the station's socket is open.
        drops = lanmod.udp_drops(self.w)
        k.close()
        closed = time.monotonic()
        status = k.process.wait(30)
        ended = time.monotonic() - closed
        peer_drops = lanmod.udp_drops(self.b)
        print(f"figure: the peer dropped {peer_drops if peer_drops is not None else 'an unknown number of'} "
              f"answers at its own socket", flush=True)
        print(f"figure: Windows station, flood of {sum(sent.values()):,} datagrams in {flood_seconds:.1f} s "
              f"(the kernel dropped {drops if drops is not None else 'an unknown number'} at its socket): "
              f"drop-down {', '.join(f'{c:.2f}' for c in clicks)} s during it ({idle:.2f} s idle), "
              f"{answers.count:,} of {sent['search']:,} searches answered, closed in {ended:.2f} s", flush=True)
        self.assertEqual(status, 0)
        # The window had its turns: before the listening thread it waited
        # for the whole flood (8 s) and the close took 11 s; the bounds are
        # for such a freeze, the times themselves are figures (0.13 s and
        # 0.06 s here). Answers are a figure too, not a bound:
        # Wine reads a socket at a few thousand datagrams a second (a call
        # into its server each), so most of what it cannot read the kernel
        # drops; see test_searches_wine_can_read.
        self.assertLess(max(clicks), 3.0)
        self.assertLess(ended, 5.0)
        self.assertGreater(answers.count, 0)

    def test_searches_wine_can_read(self):
        # 40,000 searches, never more than 1,000 of them unanswered, so that
        # however slowly Wine reads, its socket's buffer never overflows:
        # every one is answered, as the Linux station answers every search
        # of its flood: from the station's one sending port, each with a
        # counter of its own.
        peer = self.b.socket(8760)
        k = WindowsKlient(self.w)
        k.greeting()
        answers = lanmod.Drain(peer, keep=True)
        answers.start()
        started = time.monotonic()
        for i in range(40_000):
            lanmod.wait_for(lambda: i - answers.count < 1000, 30, interval=0.001, what="answers to catch up")
            peer.sendto(SEARCH, (self.w.ip, 8760))
        lanmod.wait_for(lambda: answers.count >= 40_000, 30, interval=0.1, what="every search answered")
        seconds = time.monotonic() - started
        drops = lanmod.udp_drops(self.w)
        time.sleep(0.5)
        answers.stop = True
        print(f"figure: Windows station, 40,000 searches at most 1,000 ahead: {answers.count:,} answers in "
              f"{seconds:.1f} s ({40_000 / seconds:,.0f} a second), {drops} dropped at its socket", flush=True)
        self.assertEqual(answers.count, 40_000)
        self.assertEqual({data[:2] for data, _ in answers.got}, {b"\x01\x00"})
        self.assertEqual({len(data) for data, _ in answers.got}, {4})
        ports = {p for _, p in answers.got}
        self.assertEqual(len(ports), 1)
        self.assertNotEqual(ports, {8760})
        counters = sorted(int.from_bytes(data[2:4], "big") for data, _ in answers.got)
        self.assertEqual(counters, list(range(counters[0], counters[0] + 40_000)))

    def test_with_the_linux_station(self):
        c = self.lan.add_station("stacja-c", 3)
        watcher = c.socket(8760)
        # A name only the Windows station's hosts file has: it is read first.
        self.w.windows_hosts = ["10.77.0.3\tbiuro-c\tc   # the printer's room"]
        kw, kb = WindowsKlient(self.w), Klient(self.b)
        self.assertEqual(kb.greeting(), ["I'm (10.77.0.2) stacja-b"])

        # The Windows station searches: it lists the Linux station and itself.
        kw.search()
        data, (ip, w_port) = lanmod.recv(watcher)
        self.assertEqual((data, ip), (SEARCH, self.w.ip))
        watcher.sendto(bytes.fromhex("01000000"), (self.w.ip, 8760))
        kw.wait_listed(3)
        lines = kw.wait_log(lambda l: len(l) == 5, what="three replies")
        self.assertEqual(lines[:2], ["I'm (10.77.0.1) stacja-w", f"... [stacja-w(10.77.0.1) Port: {w_port}]"])
        replies = sorted(lines[2:])
        self.assertEqual(replies[0], "Odp. [biuro-c(10.77.0.3) Port klienta: 8760]")
        self.assertRegex(replies[1], r"^Odp\. \[stacja-b\(10\.77\.0\.2\) Port klienta: \d+\]$")
        self.assertEqual(replies[2], f"Odp. [stacja-w(10.77.0.1) Port klienta: {w_port}]")
        kb.wait_log(lambda l: l[-1] == f"... [stacja-w(10.77.0.1) Port: {w_port}]", what="B answered W")
        kw.screenshot(SEARCH_SCREENSHOT)
        print(f"figure: the Windows station's search: {SEARCH_SCREENSHOT}")
        kw.ok()
        lanmod.wait_for(lambda: not kw.desktop.windows("^Select Partner$"), 5, what="window to hide")

        # And the Linux station's search lists the Windows one.
        kb.search()
        data, (_, b_port) = lanmod.recv(watcher)
        self.assertEqual(data, bytes.fromhex("00000001"), "its answer to W took counter 0")
        watcher.sendto(bytes.fromhex("01000000"), (self.b.ip, 8760))
        kb.wait_listed(3)
        kw.wait_log(lambda l: l[-1] == f"... [stacja-b(10.77.0.2) Port: {b_port}]", what="W answered B")
        self.assertIn(f"Odp. [stacja-w(10.77.0.1) Port klienta: {w_port}]", kb.log())
        kb.ok()

        # Polish both ways, and the same bytes from both to a raw peer.
        kw.set_partner(self.b.ip)
        kw.pick(6)
        kw.send()
        kb.wait_log(lambda l: l[-1] == "10.77.0.1->Dzień dobry!", what="B shows W's message")
        self.assertEqual(kb.partner(), self.w.ip)
        kb.pick(8)
        kb.send()
        kw.wait_log(lambda l: l[-1] == "10.77.0.2->kupa masa kał", what="W shows B's message")
        for k in (kw, kb):
            k.set_partner(c.ip)
            k.send()
        got = sorted(lanmod.recv(watcher)[0][4:] for _ in range(2))
        self.assertEqual(got, [b"Dzie\xf1 dobry!", b"kupa masa ka\xb3"])


    def test_search_waits_for_room(self):
        """A search clicked while the send buffer is full of the user's
        messages queued on a slow link leaves once there is room, with no box."""
        peer = self.b.socket(8760)
        k = WindowsKlient(self.w, args=("--send-buffer", "16384"), log=os.environ.get("KLIENT_WINE_LOG"))
        k.greeting()
        k.fill_send_buffer(self.lan, self.b)
        k.search()
        time.sleep(1)
        self.assertFalse(k.desktop.windows("^Error$"))
        self.lan.fast_link(self.w)

        def search():
            data, (sender, _) = lanmod.recv(peer, 10)
            return data if data[:2] == b"\0\0" and len(data) == 4 and sender == self.w.ip else None
        lanmod.wait_for(search, 15, interval=0, what="the search, late")
        self.assertFalse(k.desktop.windows("^Error$"), "a box for a search that only waited")


class WindowsSessionEnd(unittest.TestCase):
    """Windows ends the session for the station (a logoff, a shutdown,
    Restart Manager for an installer that replaces its files) with
    WM_QUERYENDSESSION and WM_ENDSESSION, and may end the process once the
    answer has come: the station finishes what the user sent first, as at
    a close. Wine sends neither, so a helper sends them as Windows does."""

    def test_message_leaves_before_the_end(self):
        figures = []
        for reason in ("closeapp", "logoff", "shutdown"):
            with self.subTest(reason=reason):
                lan = lanmod.Lan(dead_dns=True)
                self.addCleanup(lan.close)
                w = lan.add_station("stacja-w", 1)
                b = lan.add_station("stacja-b", 2)
                lanmod.SlowNameServer(lan, {"biuro-b": b.ip}, delay=3.0)
                peer = b.socket(8760)
                k = WindowsKlient(w)
                k.greeting()
                k.set_partner("biuro-b")
                k.pick(0)
                k.send()
                time.sleep(0.2)
                helper = os.path.join(os.path.dirname(binary()), "..", "wine_endsession.exe")
                asked = time.monotonic()
                ending = w.popen(["wine", helper, "Klient", reason], env=k.desktop.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
                self.assertEqual(ending.stdout.readline().strip(), "agreed")
                answer = {}

                def read_answer():
                    answer["line"] = ending.stdout.readline().strip()
                    answer["at"] = time.monotonic() - asked
                reading = threading.Thread(target=read_answer)
                reading.start()
                data, (ip, _) = lanmod.recv(peer, timeout=10)
                arrived = time.monotonic() - asked
                self.assertEqual((data[:1], data[4:], ip), (b"\x10", b"Elo", w.ip))
                self.assertEqual(k.process.wait(15), 0)
                ended = time.monotonic() - asked
                reading.join(15)
                # Windows may end the process once WM_ENDSESSION has come
                # back: that must not be before the message has left.
                self.assertEqual(answer.get("line"), "answered")
                self.assertGreater(answer["at"], arrived - 0.05, "WM_ENDSESSION came back before the message left")
                self.assertLess(ended - arrived, 1.0, "the program stayed after its message had left")
                figures.append(f"{reason}: message at the peer {arrived:.2f} s, ended {ended:.2f} s after "
                               f"the helper started")
                lan.close()
        print(f"figure: the session ended by Windows with a message waiting 3 s for its name: "
              f"{'; '.join(figures)}", flush=True)


class WindowsConsole(unittest.TestCase):
    """What klient.exe says on the command line, from a Polish console
    (code page 852) and into a file. Wine has a console only on a terminal:
    the test gives it one."""

    def test_polish_on_code_page_852_and_in_a_file(self):
        lan = lanmod.Lan()
        self.addCleanup(lan.close)
        w = lan.add_station("stacja-w", 1)
        desktop = Desktop(w)
        env = wine_env(desktop.env, WindowsKlient.new_prefix(w, desktop))
        exe = "Z:" + os.path.abspath(binary()).replace("/", "\\")
        expected = "klient: Unknown option 'frobnicate-zażółć'."
        # An interactive cmd does not wait for a window program: start /wait does.
        shown = on_a_terminal(w, ["wine", "cmd", "/c", f"chcp 852 >nul & start /wait {exe} --frobnicate-zażółć"],
                              env)
        self.assertIn(expected.encode(), shown, shown)
        saved = os.path.join(lan.tmp, "said.txt")
        status = w.popen(["wine", exe, "--frobnicate-zażółć"], env=env, stdout=subprocess.DEVNULL,
                         stderr=open(saved, "wb")).wait(60)
        self.assertEqual(status, 1)
        with open(saved, "rb") as f:
            self.assertEqual(f.read().strip(), expected.encode("utf-8"))
        print(f"figure: on code page 852 the console shows {expected!r}; a file gets it in UTF-8", flush=True)


def on_a_terminal(station, args, env, timeout=60):
    """What args write on a terminal of their own (a pty), in its bytes."""
    master, slave = pty.openpty()
    p = station.popen(args, env=env, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    out = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's last writer has gone
                break
            if not chunk:
                break
            out += chunk
        elif p.poll() is not None:
            break
    os.close(master)
    p.wait(10)
    return out


class WindowsDelivery(unittest.TestCase):
    """What the Windows station says when the network fails the user, as
    far as Wine carries it."""

    def setUp(self):
        self.lan = lanmod.Lan()
        self.addCleanup(self.lan.close)
        self.w = self.lan.add_station("stacja-w", 1)
        self.b = self.lan.add_station("stacja-b", 2)

    def test_what_wine_carries(self):
        k = WindowsKlient(self.w)
        k.greeting()
        # Nothing receives on 8760 at stacja-b.
        k.set_partner(self.b.ip)
        k.pick(0)
        started = time.monotonic()
        k.send()
        lines = k.wait_log(lambda l: any(self.b.ip in x for x in l[1:]), timeout=15, what="a line on stacja-b")
        told = [x for x in lines if self.b.ip in x]
        print(f"figure: under Wine, {time.monotonic() - started:.2f} s after a send to an address with no station: "
              f"{told}", flush=True)
        # Wine reads no ICMP for its sockets, so no WSAECONNRESET comes (on
        # Windows it does, and "Nie dotarło do ..." is said at once): the
        # unanswered search says it instead.
        self.assertEqual(told, [f"{self.b.ip} nie odpowiada: Klient zamknięty, komputer wyłączony lub UDP 8760 zablokowany"])

        # A search on a LAN where nobody else runs a station.
        k.search()
        lines = k.wait_log(lambda l: any(x.startswith("Nikt") for x in l), timeout=15, what="the search's verdict")
        print(f"figure: under Wine, a search nobody else answered: {lines[-1]}", flush=True)
        self.assertTrue(lines[-1].startswith("Nikt"), lines)
        k.ok()

        # Three messages while another window is active: the title counts them.
        main = k.desktop.geometry(k.main)
        other = self.w.popen(["xmessage", "-geometry", f"400x200+{main['X']}+{main['Y']}", "somewhere else"],
                             env=k.desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elsewhere = k.desktop.window("^xmessage$")
        k.desktop.x("xdotool", "windowfocus", "--sync", elsewhere)
        time.sleep(0.3)
        peer = self.b.socket(5555)
        for n, text in enumerate(("Elo", "siema", "hahaha")):
            peer.sendto(message(n, text), (self.w.ip, 8760))
        title = lambda: k.desktop.x("xdotool", "getwindowname", k.main).strip()
        lanmod.wait_for(lambda: title() == "Klient (3)", 10, what="the count in the title")
        other.terminate()
        other.wait(5)
        k.desktop.click(k.main, (150, 60))
        lanmod.wait_for(lambda: title() == "Klient", 10, what="the count cleared")
        print("figure: under Wine the title read 'Klient (3)', then 'Klient' once the window was active", flush=True)


class WindowsFrame(unittest.TestCase):
    """The window on a frame of Windows 10's size: Wine draws the frame
    itself (its own decorations, under openbox) with Windows 10's padded
    border, 8 px at the sides and the bottom at 96 DPI. Wine tells Qt of a
    frame without that border, so here the window's own rule for thicker
    frames is not what keeps the controls in (the unit test of the rule,
    fed Windows' metrics, is); this is what a user would see."""

    BACKGROUND = (0xF5, 0xF5, 0xF5)  # Wine's window colour: the client's and the frame's face

    def setUp(self):
        self.lan = lanmod.Lan()
        self.addCleanup(self.lan.close)
        self.w = self.lan.add_station("stacja-w", 1)

    @classmethod
    def inward(cls, pixels):
        """From the window's edge inward: how far the frame reaches (up to and
        including its padded border, drawn dark), then how many pixels of the
        client's background lie before the first control's edge."""
        dark = max(i for i, p in enumerate(pixels[:40]) if max(p) < 0x40)
        gap = 0
        while pixels[dark + 1 + gap] == cls.BACKGROUND:
            gap += 1
        return dark + 1, gap

    def test_controls_inside_windows_10_frame(self):
        desktop = Desktop(self.w, window_manager=True)
        prefix = WindowsKlient.new_prefix(self.w, desktop)
        env = wine_env(desktop.env, prefix)
        for key, name, value in ((r"HKCU\Software\Wine\X11 Driver", "Decorated", "N"),
                                 (r"HKCU\Control Panel\Desktop\WindowMetrics", "PaddedBorderWidth", "-60")):
            self.w.run(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"], env=env)
        k = WindowsKlient(self.w, desktop=desktop, prefix=prefix)
        k.greeting()
        outer = desktop.geometry(k.main)  # the X window is Windows' whole window, frame and all
        # Up from the bottom through the middle of "Wyslij", then in from
        # either side along it: the frame, the client's margin, the control.
        column = desktop.pixels("root", outer["X"] + outer["WIDTH"] // 2, outer["Y"], 1, outer["HEIGHT"])
        bottom_frame, bottom_gap = self.inward(column[::-1])
        row_y = outer["Y"] + outer["HEIGHT"] - bottom_frame - bottom_gap - 5
        row = desktop.pixels("root", outer["X"], row_y, outer["WIDTH"], 1)
        left_frame, left_gap = self.inward(row)
        right_frame, right_gap = self.inward(row[::-1])
        print(f"figure: Windows 10's frame drawn by Wine at 96 DPI: window {outer['WIDTH']}x{outer['HEIGHT']}, "
              f"frame {left_frame} px left, {right_frame} right, {bottom_frame} at the bottom, "
              f"client {outer['WIDTH'] - left_frame - right_frame} px wide, "
              f"\"Wyslij\" {left_gap} px from the client's left, {right_gap} from its right, "
              f"{bottom_gap} from its bottom", flush=True)
        self.assertEqual((left_frame, right_frame, bottom_frame), (8, 8, 8))
        # The controls where the window puts them (8 px in), all of them inside.
        self.assertEqual(left_gap, 8)
        self.assertGreaterEqual(right_gap, 3)
        self.assertGreaterEqual(bottom_gap, 3)


class WindowsStationOnTwoLans(unittest.TestCase):
    def test_one_copy_on_each_lan(self):
        lan = lanmod.Lan()
        self.addCleanup(lan.close)
        other = lanmod.Lan(subnet="10.78.0", default_route=False)
        self.addCleanup(other.close)
        w = lan.add_station("stacja-w", 1)
        b = lan.add_station("stacja-b", 2)
        c = other.add_station("stacja-c", 3)
        _, w_second = other.attach(w, 1, "stacja-w")
        peer_b, peer_c = b.socket(8760, pktinfo=True), c.socket(8760, pktinfo=True)
        k = WindowsKlient(w, log=os.environ.get("KLIENT_WINE_LOG"))
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-w"])
        k.search()
        got_b, (from_b, port_b), to_b = lanmod.recv_with_destination(peer_b)
        got_c, (from_c, port_c), to_c = lanmod.recv_with_destination(peer_c)
        self.assertEqual((got_b, from_b, to_b), (SEARCH, w.ip, "255.255.255.255"))
        self.assertEqual((got_c, from_c, to_c), (SEARCH, w_second, "255.255.255.255"))
        self.assertEqual(port_b, port_c, "both copies leave by the one sending socket")
        time.sleep(0.5)
        for peer in (peer_b, peer_c):
            peer.settimeout(0.3)
            with self.assertRaises(OSError, msg="a second copy on one LAN"):
                peer.recvfrom(100)
        peer_b.sendto(bytes.fromhex("01000000"), (w.ip, 8760))
        peer_c.sendto(bytes.fromhex("01000000"), (w_second, 8760))
        k.wait_listed(3)
        self.assertIn("Odp. [stacja-c(10.78.0.3) Port klienta: 8760]", k.log())


class WindowsNamedByTheirComputers(TheirNames, unittest.TestCase):
    """Wine's resolver asks neither NetBIOS nor multicast DNS: the station's own questions name them."""
    kind = "Windows station"
    start = WindowsKlient


if __name__ == "__main__":
    binary()
    lanmod.main()
