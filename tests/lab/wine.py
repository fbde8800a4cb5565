"""The Windows station, klient.exe, under Wine in a station's namespace.

Wine's server holds a Windows program's sockets, so every Windows station
gets a prefix of its own whose server is started inside its namespace, by
the PID we kill again. Making a prefix takes Wine 10 to 30 s, so one is
made once, in a namespace with no link at all, and copied for each station.
"""

import os
import signal
import subprocess
import time

from .desktop import Desktop, Klient
from .lan import SKIP, run, wait_for

TEMPLATE_LOCK = ".making"


def binary():
    """The deployed klient.exe, or a skip naming the command that makes it."""
    exe = os.environ.get("KLIENT_WINDOWS_BINARY", "")
    if not os.path.isfile(exe):
        print("SKIP: no klient.exe; scripts/windows-build.sh builds it (the README's test command does).")
        raise SystemExit(SKIP)
    return exe


def wine_env(env, prefix):
    # No Mono or Gecko to offer, and no menu entries of Wine's on the host.
    return dict(env, WINEPREFIX=prefix, WINEDEBUG=os.environ.get("KLIENT_WINEDEBUG", "-all"),
                WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")


def template():
    """A fresh, shut-down Wine prefix to copy, made once per build."""
    path = os.environ.get("KLIENT_WINE_TEMPLATE") or os.path.join(os.path.dirname(binary()), "..", "wine-template")
    path = os.path.abspath(path)
    if os.path.isfile(os.path.join(path, "system.reg")) and not os.path.exists(path + TEMPLATE_LOCK):
        return path
    subprocess.run(["rm", "-rf", path], check=True)
    open(path + TEMPLATE_LOCK, "w").close()
    env = wine_env(dict(os.environ), path)
    env.pop("DISPLAY", None)
    # No network at all while Wine sets itself up.
    run("unshare", "--net", "--", "sh", "-c", "wineboot -i && wineserver -w", env=env, timeout=300)
    os.remove(path + TEMPLATE_LOCK)
    return path


def processes_of(prefix):
    """The PIDs of every process that runs in prefix: Wine's server, its
    services and the programs, each with WINEPREFIX in its environment."""
    want = b"WINEPREFIX=" + os.fsencode(prefix)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if want in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass  # gone meanwhile, or not ours to read
    return found


def end_prefix(prefix):
    """Ends every process of prefix by PID, and says if any is left."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in processes_of(prefix):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while processes_of(prefix) and time.monotonic() < deadline:
            time.sleep(0.05)
    left = processes_of(prefix)
    if left:
        raise AssertionError(f"processes of the Wine prefix {prefix} left: {left}")


def write_hosts(prefix, station):
    """The prefix's own hosts file, as Windows writes one: its comment
    header, tabs, CRLF; the LAN's names, and before them the lines of
    station.windows_hosts, if any (names the Linux stations do not know)."""
    etc = os.path.join(prefix, "drive_c", "windows", "system32", "drivers", "etc")
    os.makedirs(etc, exist_ok=True)
    lines = ["# Copyright (c) 1993-2009 Microsoft Corp.", "#",
             "# This is a sample HOSTS file used by Microsoft TCP/IP for Windows.", "#",
             "#      102.54.94.97     rhino.acme.com          # source server", "",
             *getattr(station, "windows_hosts", []),
             *(f"\t{ip}\t\t{name}" for ip, name in station.lan.hosts.items()),
             "# localhost name resolution is handled within DNS itself.", "#\t127.0.0.1       localhost"]
    with open(os.path.join(etc, "hosts"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def explorer_windows(desktop):
    """{id: (name, width, height)} of the visible top-level windows of Wine's
    explorer on desktop: its own tray ("Wine System Tray", where no tray of
    the desktop's takes the icons) and its balloons, which have no name."""
    found = {}
    for line in desktop.x("xwininfo", "-root", "-tree").splitlines():
        line = line.strip()
        if '("explorer.exe"' not in line:
            continue
        win, rest = line.split(" ", 1)
        name = rest.split('"')[1] if rest.startswith('"') else ""
        width, height = (int(v) for v in rest.rsplit(")", 1)[1].split()[0].split("+")[0].split("x"))
        if (width, height) != (1, 1):  # its message windows
            found[win] = (name, width, height)
    return found


def foreground(station, desktop):
    """The title of the window Wine holds in the foreground on desktop."""
    helper = os.path.join(os.path.dirname(binary()), "..", "wine_foreground.exe")
    return station.run(["wine", helper], env=desktop.env).stdout.strip()


class WindowsKlient(Klient):
    """klient.exe with the same moves as the Linux station's Klient."""

    def __init__(self, station, log=None, args=(), desktop=None, prefix=None, exe=None):
        desktop = desktop or Desktop(station)
        self.prefix = prefix or self.new_prefix(station, desktop)
        desktop.env = wine_env(desktop.env, self.prefix)
        super().__init__(station, binary="wine", log=log, args=[exe or binary(), *args], desktop=desktop)
        # Windows' title bar comes off the outer heights the station sets;
        # with no window manager Wine draws none, so the X windows are the
        # client areas alone, shorter by as much.
        self.caption = 314 - self.desktop.geometry(self.main)["HEIGHT"]

    def listed_height(self, entries):
        return Klient.listed_height(entries) - self.caption

    @staticmethod
    def new_prefix(station, desktop):
        """A copy of the template with its server running in station's namespace."""
        prefix = os.path.join(station.lan.tmp, f"wine-{station.ns}")
        run("cp", "-a", template(), prefix)
        # Wine's services outlive the programs, each holding the station's
        # namespace: all of them go with the LAN.
        station.lan.on_close.append(lambda: end_prefix(prefix))
        write_hosts(prefix, station)
        env = wine_env(desktop.env, prefix)
        station.popen(["wineserver", "-f", "-p"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Wine's own services, started now, so that they hold no output of
        # the station's open and are up when it starts.
        station.popen(["wineboot"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait(120)
        return prefix

    def rss_kib(self):
        raise NotImplementedError("the Windows station's memory is the Wine process's")
