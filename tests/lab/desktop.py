"""The real klient in a real X server, driven the way a user drives it.

Each station gets its own Xvfb inside its namespace. Windows are found by
title, clicked and typed into with xdotool, and text widgets are read back
by selecting all, copying, and asking the clipboard with xclip.
"""

import json
import os
import queue
import subprocess
import threading
import time

from .lan import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))

# Widget centres in client coordinates, from the main window's layout.
MAIN = {
    "Button1": (56, 20),    # Szukaj pracownika
    "Edit1": (172, 18),
    "Memo1": (166, 116),
    "ComboBox1": (168, 218),
    "Button2": (168, 256),  # Wyslij
}
SEARCH_OK = (565, 20)
SENTINEL = "\x01klient-e2e-no-copy\x01"


# Sends WM_DELETE_WINDOW to a window, as a window manager's close box does.
CLOSE_WINDOW = os.path.join(HERE, "close_window.py")


# The geometry of a window as the X server has it: its frame (the window
# manager's parent window, or the window itself without one) and its own.
FRAME_GEOMETRY = os.path.join(HERE, "frame_geometry.py")


class Desktop:
    def __init__(self, station, width=1280, height=1024, window_manager=False):
        self.station = station
        r, w = os.pipe()
        self.xvfb = station.popen(
            ["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-noreset",
             "-screen", "0", f"{width}x{height}x24"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        runtime = os.path.join(station.lan.tmp, f"xdg-{number}")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        # No session bus unless a test brings one: nothing is started behind its back.
        self.env = dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=runtime,
                        DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/no-session-bus")
        # Nor the machine's system bus, whose services (Avahi) act on the
        # machine's own network: only a bus of the station's own.
        if not getattr(station, "system_bus", False):
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={runtime}/no-system-bus"
        self.env.pop("QT_QPA_PLATFORM", None)
        if window_manager:
            # openbox, an ordinary ICCCM/EWMH window manager, as on a user's desktop.
            station.popen(["openbox", "--sm-disable"], env=self.env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False),
                     10, what="the window manager")

    def x(self, *args, check=True):
        return self.station.run(list(args), env=self.env, check=check).stdout

    def start(self, binary, log=None, args=()):
        out = open(log, "w") if log else subprocess.DEVNULL
        return self.station.popen([binary, *args], env=self.env, stdout=out, stderr=subprocess.STDOUT)

    def session_bus(self):
        """A private D-Bus session bus of this desktop's own, used by what starts here from now on."""
        socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], "bus")
        address = f"unix:path={socket_path}"
        self.station.popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={address}"],
                           env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(socket_path), 10, what="the session bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        return address

    def accessibility_bus(self, launch=True):
        """at-spi-bus-launcher on this desktop's session bus, once it owns
        org.a11y.Bus (with launch, its bus started at once); the process."""
        launcher = self.station.popen(["/usr/libexec/at-spi-bus-launcher"] + (["--launch-immediately"] if launch else []),
                                      env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "boolean true" in self.x("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                                  "/", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus",
                                                  check=False), 10, what="the accessibility bus")
        return launcher

    def pixels(self, win, x, y, width, height):
        """(r, g, b) of the window's pixels from x, y on, width by height, as
        the screen shows them, row by row; win may be "root"."""
        out = self.x("import", "-window", win, "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "txt:-")
        found = []
        for entry in out.splitlines()[1:]:
            values = entry.split("(", 1)[1].split(")", 1)[0].split(",")
            found.append(tuple(int(float(v)) for v in values[:3]))
        return found

    def pixel(self, win, x, y):
        """(r, g, b) of the window's pixel at x, y, as the screen shows it."""
        return self.pixels(win, x, y, 1, 1)[0]

    def drop_down(self, win, pid, at, timeout=30):
        """Clicks the drop-down list at `at` in window win of process pid, and
        closes it again; returns the seconds from the click to the list on
        the screen."""
        def popups():
            out = self.x("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
            return set(out.split()) - {win}
        before = popups()
        started = time.monotonic()
        self.click(win, at)
        wait_for(lambda: popups() - before, timeout, interval=0.005, what="the drop-down")
        seconds = time.monotonic() - started
        self.keys("Escape")
        wait_for(lambda: not (popups() - before), 5, interval=0.01, what="the drop-down to close")
        return seconds

    def frame(self, win):
        """{"outer": (x, y, w, h), "client": (x, y, w, h)} from the X server."""
        v = [int(n) for n in self.x("python3", FRAME_GEOMETRY, win).split()]
        return {"outer": tuple(v[:4]), "client": tuple(v[4:])}

    def visible_frame(self, win):
        """(x, y, w, h) of the frame the window manager draws, as it states it
        in _NET_FRAME_EXTENTS: a compositor's own frame window may be larger,
        for shadows and resize borders nobody sees."""
        client = self.frame(win)["client"]
        out = self.x("xprop", "-id", win, "_NET_FRAME_EXTENTS", check=False)
        left, right, top, bottom = ([int(v) for v in out.split("=", 1)[1].split(",")] if "=" in out else [0, 0, 0, 0])
        return (client[0] - left, client[1] - top, client[2] + left + right, client[3] + top + bottom)

    def windows(self, title):
        out = self.x("xdotool", "search", "--onlyvisible", "--name", title, check=False)
        return [w for w in out.split()]

    def window(self, title, timeout=15):
        return wait_for(lambda: (self.windows(title) or [None])[0], timeout, what=f"window {title!r}")

    def geometry(self, win):
        out = self.x("xdotool", "getwindowgeometry", "--shell", win)
        values = dict(line.split("=", 1) for line in out.split())
        return {k: int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def click(self, win, pos):
        self.x("xdotool", "windowfocus", "--sync", win)
        self.x("xdotool", "mousemove", "--window", win, str(pos[0]), str(pos[1]), "click", "1")

    def keys(self, *keys):
        self.x("xdotool", "key", "--delay", "30", *keys)

    def type(self, text):
        self.x("xdotool", "type", "--delay", "20", text)

    def clipboard(self):
        # An owner that does not answer (Wine busy rendering) makes xclip
        # wait for ever: that is "not yet", not an error.
        try:
            return self.station.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                                    timeout=5, check=False).stdout
        except subprocess.TimeoutExpired:
            return None

    def read(self, win, pos, empty_ok=False):
        """The whole text of the widget at pos, through the clipboard."""
        # Own the clipboard with a sentinel first, so a copy that copies
        # nothing is not mistaken for text.
        holder = self.station.popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                    env=self.env, stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        holder.stdin.write(SENTINEL.encode())
        holder.stdin.close()
        try:
            wait_for(lambda: self.clipboard() == SENTINEL, 15, interval=0.02, what="clipboard sentinel")
            # A loaded machine may drop the first keys into a window that
            # is mapped but not yet taking input: the copy is tried again.
            for _ in range(1 if empty_ok else 3):
                # One xdotool run: focus, click into the widget, select all, copy.
                self.x("xdotool", "windowfocus", "--sync", win,
                       "mousemove", "--window", win, str(pos[0]), str(pos[1]), "click", "1",
                       "key", "--delay", "30", "ctrl+a", "ctrl+c")
                deadline = time.time() + (1.0 if empty_ok else 5.0)
                while time.time() < deadline:
                    text = self.clipboard()
                    if text is not None and text != SENTINEL:
                        return text
                    time.sleep(0.02)
            if empty_ok:
                return ""
            raise AssertionError("nothing was copied from the widget")
        finally:
            if holder.poll() is None:
                holder.terminate()
            holder.wait()



class Mutter(Desktop):
    """GNOME's compositor, headless, as a Wayland desktop with Xwayland beside
    it, on a session bus of its own. X clients find it through DISPLAY and
    the XAUTHORITY file it writes; Wayland ones through WAYLAND_DISPLAY."""

    def __init__(self, station, width=1280, height=1024):
        self.station = station
        runtime = os.path.join(station.lan.tmp, f"xdg-mutter-{len(station.lan.processes)}")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        for name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
            self.env.pop(name, None)
        self.session_bus()
        wayland = "klient-wayland"
        self.mutter = station.popen(["mutter", "--headless", "--wayland", f"--wayland-display={wayland}",
                                     "--virtual-monitor", f"{width}x{height}"],
                                    env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        found = {}

        def read():
            for line in self.mutter.stdout:
                if "Using public X11 display" in line:
                    found["display"] = line.split("display", 1)[1].split(",")[0].strip()
        threading.Thread(target=read, daemon=True).start()
        self.display = wait_for(lambda: found.get("display"), 20, what="mutter's X display")
        auth = wait_for(lambda: [f for f in os.listdir(runtime) if f.startswith(".mutter-Xwaylandauth")], 10,
                        what="Xwayland's authority file")
        self.env.update(DISPLAY=self.display, WAYLAND_DISPLAY=wayland, XAUTHORITY=os.path.join(runtime, auth[0]))
        wait_for(lambda: os.path.exists(os.path.join(runtime, wayland)), 10, what="the Wayland socket")


def notification_recorder(station, desktop, *args):
    """The recording notification service (tests/notification_recorder.cpp)
    on desktop's session bus, once it owns its name: the process, whose
    standard input takes "invoke ID KEY", and a queue of the calls it
    records, each a dict."""
    p = station.popen([os.environ["NOTIFICATION_RECORDER"], *args], env=desktop.env,
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if p.stdout.readline().strip() != "READY":
        raise AssertionError("the notification recorder did not start")
    calls = queue.Queue()

    def read():
        for line in p.stdout:
            calls.put(json.loads(line))
    threading.Thread(target=read, daemon=True).start()
    return p, calls


class Klient:
    """One running station with the user's moves as methods."""

    def __init__(self, station, binary=None, log=None, screen=(1280, 1024), window_manager=False, args=(),
                 desktop=None):
        self.station = station
        self.desktop = desktop or Desktop(station, *screen, window_manager=window_manager)
        self.binary = binary or os.environ["KLIENT_BINARY"]
        self.process = self.desktop.start(self.binary, log=log, args=args)
        self.main = self.desktop.window("^Klient$")

    # reading
    def log(self):
        return self.desktop.read(self.main, MAIN["Memo1"], empty_ok=True).split("\n")

    def wait_log(self, predicate, timeout=10, what="log"):
        return wait_for(lambda: (lambda lines: lines if predicate(lines) else None)(self.log()),
                        timeout, interval=0.2, what=what)

    def greeting(self):
        """The log once its first line, written at start-up, is there."""
        return self.wait_log(lambda lines: lines != [""], what="the greeting")

    def partner(self):
        return self.desktop.read(self.main, MAIN["Edit1"], empty_ok=True)

    # acting
    def set_partner(self, text):
        self.desktop.click(self.main, MAIN["Edit1"])
        self.desktop.keys("ctrl+a", "BackSpace")
        if text:
            self.desktop.type(text)

    def pick(self, index):
        """Chooses canned message number index (0-based) from the list."""
        self.desktop.click(self.main, MAIN["ComboBox1"])
        time.sleep(0.2)
        self.desktop.keys("Escape")
        self.desktop.keys("Home", *(["Down"] * index))

    def send(self):
        self.desktop.click(self.main, MAIN["Button2"])

    def fill_send_buffer(self, lan, partner, clicks=200):
        """The station's link slowed (lan.slow_link) and the user's own
        messages to partner clicked until they fill a small send buffer,
        which stays full until lan.fast_link(). The partner is heard first,
        so that no question follows the messages to it."""
        asker = partner.socket(0)
        asker.sendto(bytes(4), (self.station.ip, 8760))
        asker.close()
        self.wait_log(lambda lines: any(f"({partner.ip}) Port: " in line for line in lines), what="the partner heard")
        self.set_partner(partner.ip)
        self.pick(0)
        lan.slow_link(self.station)
        x, y = MAIN["Button2"]
        self.desktop.x("xdotool", "windowfocus", "--sync", self.main, "mousemove", "--window", self.main,
                       str(x), str(y), "click", "--repeat", str(clicks), "--delay", "2", "1")
        # A sent message writes no line: the clicks are given time to be handled.
        time.sleep(1.0)

    def drop_down(self, timeout=30):
        """Opens the message list's drop-down and closes it again; returns the
        seconds from the click to the list on the screen."""
        return self.desktop.drop_down(self.main, self.process.pid, MAIN["ComboBox1"], timeout)

    def search(self):
        self.desktop.click(self.main, MAIN["Button1"])
        return self.desktop.window("^Select Partner$")

    def ok(self):
        win = self.desktop.window("^Select Partner$")
        self.desktop.click(win, SEARCH_OK)

    def choose_entry(self, index, count):
        """Clicks entry index of count in the station list (no window manager: outer = client)."""
        win = self.desktop.window("^Select Partner$")
        height = self.listed_height(count)
        top = 17  # under the group's caption
        pitch = (height - top - 4) / count
        self.desktop.click(win, (40, int(top + pitch * index + pitch / 2)))

    def search_height(self):
        win = self.desktop.window("^Select Partner$")
        return self.desktop.geometry(win)["HEIGHT"]

    @staticmethod
    def listed_height(entries):
        """The search window's height for entries (no window manager: outer = client)."""
        return entries * 13 + 50 if entries > 1 else 63

    def wait_listed(self, entries, timeout=10, interval=0.05):
        """Waits until the search window is as high as entries make it."""
        want = self.listed_height(entries)
        return wait_for(lambda: self.search_height() == want, timeout, interval=interval,
                        what=f"{entries} entries listed")

    def close(self):
        """What the title bar's close box does: WM_DELETE_WINDOW to the main window."""
        self.desktop.x("python3", CLOSE_WINDOW, self.main)

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")

    def screenshot(self, path):
        self.desktop.x("import", "-window", "root", path, check=False)
