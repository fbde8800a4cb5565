"""Measures a station against its floors, side by side in one run, and
prints a table of ratios. Run through bench/run.sh (as root: it builds
network namespaces). Nothing here is a test: it judges nothing."""

import argparse
import ctypes
import os
import re
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

from lab import lan as lanmod
from lab.desktop import Desktop, Klient

BUILD = os.path.join(HERE, "..", "build-bench")
BIN = lambda name: os.path.abspath(os.path.join(BUILD, "bench", name))  # noqa: E731
# Another build of the station may be measured against the same floors: KLIENT_UNDER_TEST=path.
KLIENT = os.environ.get("KLIENT_UNDER_TEST") or os.path.abspath(os.path.join(BUILD, "klient"))


def wait_line(proc, text="OK", timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = proc.stdout.readline()
        if line.strip() == text:
            return
    raise RuntimeError(f"{text!r} never came")


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# 1. Answering searches ------------------------------------------------------

def trial(load, station_ip, rate, seconds):
    out = load.run([BIN("loadpeer"), station_ip, str(rate), str(seconds)], timeout=seconds * 4 + 60).stdout
    sent, received, p50, p99, achieved = out.split()
    return int(sent), int(received), float(p50), float(p99), int(achieved)


def loss_free_rate(load, station_ip, seconds, log):
    """The highest rate answered without a loss, as the load peer sent it.
    Past its own limit (it sends behind time) the search stops: the
    station kept up with all it could send, and that is the figure."""
    good, bad, rate = 0, None, 2000
    while bad is None and rate <= 1_024_000:
        sent, received, _, _, achieved = trial(load, station_ip, rate, seconds)
        log(f"    {rate:>8} req/s: {received}/{sent}, sent at {achieved} req/s")
        if received != sent:
            bad = rate
        elif achieved < rate * 0.97:
            log(f"    the load peer's limit: {achieved} req/s")
            return achieved
        else:
            good, rate = rate, rate * 2
    for _ in range(3 if bad else 0):
        mid = (good + bad) // 2
        sent, received, _, _, achieved = trial(load, station_ip, mid, seconds)
        log(f"    {mid:>8} req/s: {received}/{sent}, sent at {achieved} req/s")
        if received == sent:
            good = min(mid, achieved)
        else:
            bad = mid
    return good


def answering(args, log):
    results = {}
    with lanmod.Lan() as lan:
        s = lan.add_station("stacja", 1)
        load = lan.add_station("obciazenie", 2)
        for target in ("klient", "floor"):
            log(f"  answering searches: {target}")
            if target == "klient":
                k = Klient(s, binary=KLIENT)
                proc = k.process
            else:
                proc = s.popen([BIN("floor_responder")], stdout=subprocess.PIPE, text=True)
                wait_line(proc)
            rate = loss_free_rate(load, s.ip, args.seconds, log)
            half = max(1000, rate // 2)
            sent, received, p50, p99, _ = trial(load, s.ip, half, args.seconds)
            results[target] = (rate, p50, p99, f"{received}/{sent}")
            stop(proc)
            if target == "klient":
                stop(k.desktop.xvfb)
    return results


# 2. Discovering 250 stations -----------------------------------------------

class XWindow:
    """Reads a window's height straight from the X server, fast."""

    def __init__(self, display, window):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError(f"cannot open display {display}")
        self.w = int(window)

    def height(self):
        root, xx, yy = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, b, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        self.x.XGetGeometry(self.d, self.w, ctypes.byref(root), ctypes.byref(xx), ctypes.byref(yy),
                            ctypes.byref(w), ctypes.byref(h), ctypes.byref(b), ctypes.byref(depth))
        return h.value


def discovery(args, log):
    want = 251 * 13 + 50
    klient_times, listed, floor_times = [], [], []
    lan, s, r, ips = lanmod.many_stations("stacja")
    with lan:
        responders = r.popen([BIN("burst"), "respond", *ips], stdout=subprocess.PIPE, text=True)
        wait_line(responders)

        log("  discovery: klient")
        # A screen tall enough for all 251 entries: the window's height is the signal.
        k = Klient(s, binary=KLIENT, screen=(1280, 3800))
        k.search()  # warm-up round, also gives us the window
        responders.stdout.readline()
        k.wait_listed(251, 30)
        win = k.desktop.window("^Select Partner$")
        xw = XWindow(k.desktop.display, win)
        for _ in range(args.rounds):
            k.ok()
            lanmod.wait_for(lambda: not k.desktop.windows("^Select Partner$"), 5, what="window to hide")
            # Watch the window from before the click: a new search first
            # shrinks it to 63, then each entry grows it.
            seen = {}

            def watch():
                deadline = time.monotonic() + 30
                while xw.height() != 63 and time.monotonic() < deadline:
                    pass
                while xw.height() != want and time.monotonic() < deadline:
                    pass
                seen["t1"], seen["height"] = time.monotonic(), xw.height()

            watcher = threading.Thread(target=watch)
            watcher.start()
            k.desktop.click(k.main, (56, 20))  # Szukaj pracownika
            t0 = int(responders.stdout.readline()) / 1e9
            watcher.join()
            listed.append(251 if seen["height"] == want else (seen["height"] - 50) // 13)
            klient_times.append((seen["t1"] - t0) * 1000)
        stop(k.process)

        log("  discovery: floor")
        for _ in range(args.rounds):
            out = s.run([BIN("burst"), "search", "250"], timeout=30).stdout
            responders.stdout.readline()
            floor_times.append(int(out) / 1e6)
        stop(responders)
    floor = statistics.median(floor_times)
    log("    floor, each round (ms): " + ", ".join(f"{t:.1f}" for t in floor_times))
    log("    klient, each round (ms, and x the floor's median): "
        + ", ".join(f"{t:.1f} ({t / floor:.1f}x)" for t in klient_times))
    return klient_times, floor, listed


# 3. Start-up and footprint -------------------------------------------------

def first_answer(prober, target_ip, timeout=30):
    prober.settimeout(0.001)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        prober.sendto(b"\x00\x00\x00\x00", (target_ip, 8760))
        try:
            data, _ = prober.recvfrom(64)
            if data[:1] == b"\x01":
                return time.monotonic()
        except OSError:
            pass
    raise RuntimeError("no answer")


def drain(prober):
    """Drops the answers left from the last round."""
    while True:
        prober.settimeout(0.05)
        try:
            prober.recvfrom(64)
        except OSError:
            return


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def startup(args, log):
    out = {}
    with lanmod.Lan() as lan:
        s = lan.add_station("stacja", 1)
        p = lan.add_station("sonda", 2)
        prober = p.socket(8760)
        desktop = Desktop(s)
        for target, binary in (("klient", KLIENT), ("floor", BIN("bare_window"))):
            log(f"  start-up: {target}")
            times, rss = [], []
            for _ in range(args.rounds):
                drain(prober)
                t0 = time.monotonic()
                proc = desktop.start(binary)
                times.append((first_answer(prober, s.ip) - t0) * 1000)
                time.sleep(2)
                rss.append(rss_kib(proc.pid))
                stop(proc)
            out[target] = (statistics.median(times), statistics.median(rss) / 1024)
    return out


def shown_and_bound(args, log):
    """Exec to the main window on the screen and the port answering, against
    a bare window's exec to shown."""
    here = os.path.dirname(os.path.abspath(__file__))
    with lanmod.Lan() as lan:
        s = lan.add_station("stacja", 1)
        p = lan.add_station("sonda", 2)
        prober = p.socket(8760)
        desktop = Desktop(s)
        # In turns, so that a machine that gets busier or quieter meanwhile
        # weighs on both alike.
        times = {"klient": [], "floor": []}
        log("  window shown: klient and the bare window in turns")
        for _ in range(args.rounds * 3):
            for target, binary in (("klient", KLIENT), ("floor", BIN("bare_window"))):
                drain(prober)
                watcher = s.popen([sys.executable, os.path.join(here, "shown.py"), binary], env=desktop.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                started = float(watcher.stdout.readline().split()[1])
                shown = float(watcher.stdout.readline().split()[1])
                if target == "klient":
                    shown = max(shown, first_answer(prober, s.ip))
                times[target].append((shown - started) * 1000)
                watcher.stdin.close()
                watcher.wait(10)
    return {target: statistics.median(t) for target, t in times.items()}


WINDOWS = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "build-win"))


def windows_shown(args, log):
    """Exec to window shown under Wine: klient.exe against the bare window
    cross-built with the same Qt, taken in turns in one prefix, so that
    Wine's services and its font cache are the same for both."""
    from lab.wine import WindowsKlient, wine_env
    programs = {"klient": os.path.join(WINDOWS, "deploy", "klient.exe"),
                "floor": os.path.join(WINDOWS, "bench-floor", "bare_window.exe")}
    os.environ.setdefault("KLIENT_WINDOWS_BINARY", programs["klient"])  # the lab's prefix template sits beside it
    times = {target: [] for target in programs}
    here = os.path.dirname(os.path.abspath(__file__))
    with lanmod.Lan() as lan:
        s = lan.add_station("stacja-w", 1)
        desktop = Desktop(s)
        env = wine_env(desktop.env, WindowsKlient.new_prefix(s, desktop))
        log("  window shown under Wine: klient.exe and the bare window in turns")
        for _ in range(args.rounds * 3):
            for target, exe in programs.items():
                watcher = s.popen([sys.executable, os.path.join(here, "shown.py"), "wine", exe], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                started = float(watcher.stdout.readline().split()[1])
                shown = float(watcher.stdout.readline().split()[1])
                times[target].append((shown - started) * 1000)
                watcher.stdin.close()
                watcher.wait(30)
                # Until Wine has let go of the windows and the port.
                time.sleep(2.5)
    return {target: statistics.median(t) for target, t in times.items()}


def windows_answering(args, log):
    """Searches answered loss-free under Wine: klient.exe against a bare
    Winsock recvfrom/sendto loop cross-built for Windows, in one prefix,
    with the same load peer as the Linux row."""
    from lab.wine import WindowsKlient, wine_env
    os.environ.setdefault("KLIENT_WINDOWS_BINARY", os.path.join(WINDOWS, "deploy", "klient.exe"))
    results = {}
    with lanmod.Lan() as lan:
        s = lan.add_station("stacja-w", 1)
        load = lan.add_station("obciazenie", 2)
        desktop = Desktop(s)
        prefix = WindowsKlient.new_prefix(s, desktop)
        for target in ("klient", "floor"):
            log(f"  answering searches under Wine: {target}")
            if target == "klient":
                k = WindowsKlient(s, desktop=desktop, prefix=prefix)
                k.greeting()
                proc = k.process
            else:
                proc = s.popen(["wine", os.path.join(WINDOWS, "bench-floor", "floor_responder.exe")],
                               env=wine_env(desktop.env, prefix), stdout=subprocess.PIPE, text=True)
                wait_line(proc, timeout=60)
            rate = loss_free_rate(load, s.ip, args.seconds, log)
            results[target] = rate
            stop(proc)
            # Until Wine has let go of the port.
            time.sleep(2.5)
    return results


# 4. A long station list ---------------------------------------------------

def station_list(args, log):
    out = {}
    with lanmod.Lan() as lan:
        s = lan.add_station("stacja", 1)
        peer = lan.add_station("sasiad", 2)
        log("  cost per entry, one reply per event-loop turn")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        offscreen = s.run([BIN("cost_list")], env=env, timeout=600).stdout.split("\n")
        desktop = Desktop(s)
        xcb = desktop.x(BIN("cost_list"))
        desktop.xvfb.terminate()
        for platform, lines in (("offscreen", offscreen), ("Xvfb", xcb.split("\n"))):
            for line in filter(None, lines):
                size, us = line.split()
                out[(platform, int(size))] = float(us)

        log("  memory at 4,096 entries")
        k = Klient(s, binary=KLIENT)
        k.greeting()
        listen = peer.socket(8760)
        time.sleep(1)
        idle = rss_kib(k.process.pid)
        k.search()
        lanmod.recv(listen)
        for i in range(4096):
            listen.sendto(b"\x01\x00\x00\x00", (s.ip, 8760))
            if i % 256 == 255:
                time.sleep(0.02)
        listen.sendto(b"\x10\x00\x00\x00koniec", (s.ip, 8760))
        time.sleep(3)
        out["rss"] = (rss_kib(k.process.pid) - idle) / 1024
        k.ok()  # the list covers the log
        lines = k.wait_log(lambda l: l[-1].endswith("->koniec"), 60, what="all replies handled")
        log(f"    {sum(l.startswith('Odp. ') for l in lines)} replies logged")
        stop(k.process)
    return out


# 5. A name server that does not answer --------------------------------------

def clicks_against_floor(desktop, args, log, during, before, after=lambda: None):
    """The median time from a click to the drop-down list on the screen,
    for the station and for the bare window, with before() run ahead of
    each click and after() behind it."""
    out = {}
    for target, binary, title in (("klient", KLIENT, "^Klient$"), ("floor", BIN("bare_window"), "^Bare$")):
        log(f"  click during {during}: {target}")
        proc = desktop.start(binary)
        window = desktop.window(title)
        time.sleep(1)
        times = []
        for _ in range(args.rounds):
            before()
            times.append(desktop.drop_down(window, proc.pid, (168, 218)))
            after()
        out[target] = statistics.median(times)
        log("    each round (ms): " + ", ".join(f"{t * 1000:.0f}" for t in times))
        stop(proc)
    return out


def names(args, log):
    out = {}
    with lanmod.Lan(dead_dns=True) as lan:
        s = lan.add_station("stacja", 1)
        b = lan.add_station("sasiad", 2)
        stranger = lan.add_station("nieznajomy", 5, named=False)
        asker = stranger.socket(8760)
        started = time.monotonic()
        s.run(["getent", "hosts", "10.77.0.5"], check=False, timeout=60)
        out["lookup"] = time.monotonic() - started
        fresh = iter(range(60, 100))
        sockets = {"asker": asker}

        def stall():
            # Every round starts a look-up of a new nameless address.
            sockets["asker"].sendto(b"\x00\x00\x00\x00", (s.ip, 8760))
            time.sleep(0.2)

        def next_stranger():
            stranger_ip = f"10.77.0.{next(fresh)}"
            stranger.add_address(stranger_ip)
            sockets["asker"].close()
            sockets["asker"] = stranger.socket(8760, bind_ip=stranger_ip)
        out.update(clicks_against_floor(Desktop(s), args, log, "a name-server stall", stall, next_stranger))

        log("  one named station behind 20 unnamed")
        unnamed = stranger.senders(f"10.77.0.{100 + n}" for n in range(20))
        listen = b.socket(8760)
        k = Klient(s, binary=KLIENT)
        k.greeting()
        k.search()
        lanmod.recv(listen)
        xw = XWindow(k.desktop.display, k.desktop.window("^Select Partner$"))
        lanmod.wait_for(lambda: xw.height() == 63, what="the own entry")
        for u in unnamed:
            u.sendto(b"\x01\x00\x00\x00", (s.ip, 8760))
        replied = time.monotonic()
        listen.sendto(b"\x01\x00\x00\x00", (s.ip, 8760))
        while xw.height() != 2 * 13 + 50 and time.monotonic() < replied + 120:
            time.sleep(0.002)
        out["behind"] = time.monotonic() - replied
        stop(k.process)
    return out


# 6. A click during a flood of forged searches -----------------------------

def forged(args, log):
    """The time from a click to the drop-down list on the screen while 3,000
    searches from forged senders that never resolve on the link come in,
    against the bare window's under the same flood."""
    out = {}
    with lanmod.Lan() as lan:
        s = lan.add_station("stacja", 1)
        attacker = lan.add_station("napastnik", 2)
        first = iter(range(0, 3000 * args.rounds * 2, 3000))
        out.update(clicks_against_floor(Desktop(s), args, log, "a forged flood",
                                        lambda: attacker.forge_searches(s.ip, 3000, next(first))))
    return out


# 7. Cost per datagram ------------------------------------------------------

def cost(log):
    out = {}
    for kind in ("message", "search", "reply"):
        log(f"  cost: {kind}")
        count = 2000
        r = subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                            "--callgrind-out-file=/dev/null", BIN("cost_udpread"), kind, str(count)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        m = re.search(r"Collected : (\d+)", r.stderr)
        out[kind] = int(m.group(1)) / count if m else float("nan")
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=5, help="length of one load trial")
    parser.add_argument("--rounds", type=int, default=5, help="repeats of discovery and start-up")
    parser.add_argument("--only", choices=["answer", "discover", "list", "startup", "windows", "names", "forged",
                                           "cost"], action="append")
    args = parser.parse_args()
    lanmod.require_root()
    only = set(args.only or ["answer", "discover", "list", "startup", "windows", "names", "forged", "cost"])
    log = lambda text: print(text, file=sys.stderr, flush=True)  # noqa: E731

    rows = []
    if "answer" in only:
        a = answering(args, log)
        k, f = a["klient"], a["floor"]
        rows += [
            ("searches answered, loss-free over %gs (req/s)" % args.seconds, k[0], f[0], k[0] / f[0]),
            ("reply latency p50 at half that rate (us)", k[1], f[1], k[1] / f[1] if f[1] > 0 else float("nan")),
            ("reply latency p99 at half that rate (us)", k[2], f[2], k[2] / f[2] if f[2] > 0 else float("nan")),
        ]
    if "discover" in only:
        k_all, f, listed = discovery(args, log)
        k = statistics.median(k_all)
        rows += [("250 replies: search to last entry (ms)", k, f, k / f),
                 ("250 replies: slowest round (ms)", max(k_all), f, max(k_all) / f),
                 ("entries listed per round (of 251)", ",".join(map(str, listed)), "-", "-")]
    if "list" in only:
        sl = station_list(args, log)
        for platform in ("offscreen", "Xvfb"):
            rows += [(f"one more entry at {n:,}, shown, {platform} (us cpu)", sl[(platform, n)], "-",
                      sl[(platform, n)] / sl[(platform, 10)]) for n in (10, 1000, 4000)]
        rows += [("memory for 4,096 entries shown (MiB)", sl["rss"], "-", "-")]
    if "startup" in only:
        s = startup(args, log)
        w = shown_and_bound(args, log)
        rows += [("start-up: exec to first answer (ms)", s["klient"][0], s["floor"][0], s["klient"][0] / s["floor"][0]),
                 ("start-up: exec to window shown, port bound (ms)", w["klient"], w["floor"], w["klient"] / w["floor"]),
                 ("resident memory when idle (MiB)", s["klient"][1], s["floor"][1], s["klient"][1] / s["floor"][1])]
    if "windows" in only:
        if os.path.isfile(os.path.join(WINDOWS, "bench-floor", "bare_window.exe")):
            w = windows_shown(args, log)
            rows += [("start-up under Wine: exec to window shown (ms)", w["klient"], w["floor"],
                      w["klient"] / w["floor"])]
            a = windows_answering(args, log)
            rows += [("searches answered under Wine, loss-free (req/s)", a["klient"], a["floor"],
                      a["klient"] / a["floor"])]
        else:
            log("  no Windows row: scripts/windows-build.sh builds klient.exe and the bare window")
    if "names" in only:
        n = names(args, log)
        rows += [("click to drop-down, name server stalled (ms)", n["klient"] * 1000, n["floor"] * 1000,
                  n["klient"] / n["floor"]),
                 ("one look-up against the dead name server (s)", n["lookup"], "-", "-"),
                 ("named station listed behind 20 unnamed (s)", n["behind"], n["lookup"], n["behind"] / n["lookup"])]
    if "forged" in only:
        f = forged(args, log)
        rows += [("click to drop-down, 3,000 forged searches (ms)", f["klient"] * 1000, f["floor"] * 1000,
                  f["klient"] / f["floor"])]
    if "cost" in only:
        c = cost(log)
        rows += [(f"instructions to handle one {kind}", v, "-", "-") for kind, v in c.items()]

    def fmt(v):
        return f"{v:,.1f}" if isinstance(v, float) else (f"{v:,}" if isinstance(v, int) else str(v))

    print()
    width = max([len("measure")] + [len(row[0]) for row in rows])
    print(f"| {'measure':<{width}} | {'klient':>14} | {'floor':>14} | {'klient/floor':>12} |")
    print(f"|{'-' * (width + 2)}|{'-' * 16}|{'-' * 16}|{'-' * 14}|")
    for name, k, f, ratio in rows:
        print(f"| {name:<{width}} | {fmt(k):>14} | {fmt(f):>14} | {fmt(ratio):>12} |")


if __name__ == "__main__":
    main()
