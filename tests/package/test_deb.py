"""The .deb as a user gets it: built by CPack, checked by Debian's lintian,
installed on this machine, its manual page rendered, its command line
tried without a display, and its klient started under Xvfb in a network
namespace, greeting seen."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from lab import lan as lanmod
from lab.desktop import Desktop, Klient

BUILD = os.environ["KLIENT_BUILD_DIR"]


def sh(*args, **kw):
    return subprocess.run(list(args), check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kw).stdout


class Package(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="klient-deb-")
        self.addCleanup(shutil.rmtree, self.out, ignore_errors=True)
        sh("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", self.out)
        self.deb = glob.glob(os.path.join(self.out, "klient_*.deb"))[0]

    def test_lintian_is_silent(self):
        out = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", self.deb],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        tags = [l for l in out.stdout.splitlines() if l[:2] in ("E:", "W:")]
        print(out.stdout.strip() or "lintian: nothing to say")
        self.assertEqual(tags, [])
        self.assertEqual(out.returncode, 0)
        description = sh("dpkg-deb", "--field", self.deb, "Description")
        self.assertIn("8760", description)
        self.assertGreaterEqual(len(description.splitlines()), 4, "an extended description")

    def test_install_and_run(self):
        depends = sh("dpkg-deb", "--field", self.deb, "Depends")
        for lib in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libc6"):
            self.assertIn(lib, depends)
        files = sh("dpkg-deb", "--contents", self.deb)
        for path in ("./usr/bin/klient", "./usr/share/applications/klient.desktop",
                     "./usr/share/metainfo/pl.klient.Klient.metainfo.xml",
                     "./usr/share/icons/hicolor/scalable/apps/klient.svg",
                     "./usr/share/icons/hicolor/48x48/apps/klient.png",
                     "./usr/share/man/man1/klient.1.gz", "./usr/share/doc/klient/changelog.gz",
                     "./usr/share/doc/klient/copyright", "./etc/ufw/applications.d/klient",
                     "./usr/lib/firewalld/services/klient.xml"):
            self.assertIn(path, files)

        was_installed = subprocess.run(["dpkg", "-s", "klient"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL).returncode == 0
        sh("dpkg", "-i", self.deb)
        if not was_installed:
            self.addCleanup(subprocess.run, ["dpkg", "--purge", "klient"], stdout=subprocess.DEVNULL)
        self.assertEqual(sh("desktop-file-validate", "/usr/share/applications/klient.desktop"), "")
        appstream = sh("appstreamcli", "validate", "--no-net", "/usr/share/metainfo/pl.klient.Klient.metainfo.xml")
        self.assertFalse([l for l in appstream.splitlines() if l[:2] in ("E:", "W:")], appstream)

        # Both host firewalls open the station's port by name.
        self.assertIn("8760/udp", sh("ufw", "app", "info", "Klient"))
        self.assertIn("ports: 8760/udp", sh("firewall-offline-cmd", "--info-service=klient"))

        # The manual page renders without a warning.
        page = subprocess.run(["sh", "-c", "zcat /usr/share/man/man1/klient.1.gz | groff -man -ww -z -Tutf8"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual((page.returncode, page.stdout), (0, ""))
        shown = sh("man", "-P", "cat", "klient")
        for heading in ("SYNOPSIS", "OPTIONS", "FILES", "EXIT STATUS", "TROUBLESHOOTING", "8760", "/etc/hosts",
                        "ufw allow Klient", "--add-service=klient", "Xwayland"):
            self.assertIn(heading, shown)

        # The command line needs no display.
        bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        bare["QT_QPA_PLATFORM"] = "xcb"
        cases = [(["--version"], 0, "klient 0.1.0\n", ""), (["-v"], 0, "klient 0.1.0\n", ""),
                 (["--help"], 0, "--version", ""), (["--frobnicate"], 1, "", "frobnicate"),
                 (["-geometry", "nonsense"], 1, "", "nonsense"), (["-platform", "xcb", "--version"], 0, "0.1.0", "")]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                r = subprocess.run(["/usr/bin/klient", *args], env=bare, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, timeout=10)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(out, r.stdout)
                self.assertIn(err, r.stderr)
                if status:
                    self.assertEqual(r.stdout, "")

        lan = lanmod.Lan()
        self.addCleanup(lan.close)
        station = lan.add_station("stacja-a", 1)
        k = Klient(station, binary="/usr/bin/klient")
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])


def autostart(config_dirs, config_home, desktop="GNOME"):
    """The Exec lines a session of desktop starts, by the freedesktop
    autostart rules: each autostart/NAME.desktop of XDG_CONFIG_HOME, then of
    each of XDG_CONFIG_DIRS in order; the first of a name counts, and hides
    any later; Hidden=true stands for none; OnlyShowIn and NotShowIn name
    desktops; TryExec must be a program there."""
    chosen = {}
    for directory in [config_home, *config_dirs]:
        place = os.path.join(directory, "autostart")
        for name in sorted(os.listdir(place)) if os.path.isdir(place) else []:
            if name.endswith(".desktop") and name not in chosen:
                entry = {}
                with open(os.path.join(place, name)) as f:
                    group = None
                    for line in f:
                        line = line.strip()
                        if line.startswith("["):
                            group = line
                        elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                            key, value = line.split("=", 1)
                            entry[key.strip()] = value.strip()
                chosen[name] = entry
    started = []
    for entry in chosen.values():
        if entry.get("Hidden") == "true" or entry.get("Type") != "Application":
            continue
        if "OnlyShowIn" in entry and desktop not in entry["OnlyShowIn"].split(";"):
            continue
        if desktop in entry.get("NotShowIn", "").split(";"):
            continue
        if "TryExec" in entry and not shutil.which(entry["TryExec"]):
            continue
        started.append(entry["Exec"])
    return started


class Autostart(unittest.TestCase):
    """The session's start-up entry the package ships: off as installed,
    on for everyone when an administrator says so, for one user when they
    do, and off again for a user who says so; started as a session starts
    it, the window comes up iconified."""

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="klient-autostart-")
        self.addCleanup(shutil.rmtree, self.out, ignore_errors=True)
        sh("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", self.out)
        deb = glob.glob(os.path.join(self.out, "klient_*.deb"))[0]
        self.tree = os.path.join(self.out, "tree")
        sh("dpkg-deb", "-x", deb, self.tree)
        control = os.path.join(self.out, "control")
        sh("dpkg-deb", "-e", deb, control)
        with open(os.path.join(control, "conffiles")) as f:
            self.conffiles = f.read().split()

    def entry(self, directory, hidden):
        os.makedirs(os.path.join(directory, "autostart"), exist_ok=True)
        with open(os.path.join(self.tree, "etc", "xdg", "autostart", "klient.desktop")) as f:
            text = f.read()
        if not hidden:
            text = "".join(l for l in text.splitlines(True) if l.strip() != "Hidden=true")
        with open(os.path.join(directory, "autostart", "klient.desktop"), "w") as f:
            f.write(text)

    def test_life_of_the_entry(self):
        shipped = os.path.join(self.tree, "etc", "xdg", "autostart", "klient.desktop")
        self.assertIn("/etc/xdg/autostart/klient.desktop", self.conffiles, "an administrator's change would be lost")
        self.assertEqual(sh("desktop-file-validate", shipped), "")
        system = os.path.join(self.tree, "etc", "xdg")
        home, admin = os.path.join(self.out, "home"), os.path.join(self.out, "admin")
        os.makedirs(home)
        self.assertEqual(autostart([system], home), [], "on as installed")
        self.entry(home, hidden=False)  # a user switches it on for themselves
        self.assertEqual(autostart([system], home), ["klient --minimized"])
        os.remove(os.path.join(home, "autostart", "klient.desktop"))
        self.entry(admin, hidden=False)  # the administrator's edited copy, for everyone
        self.assertEqual(autostart([admin, system], home), ["klient --minimized"])
        self.entry(home, hidden=True)  # a user who does not want it
        self.assertEqual(autostart([admin, system], home), [])
        print("figure: the autostart entry: off as installed; on for a user who copies it without Hidden=true; "
              "on for everyone once an administrator deletes that line; off for a user whose copy keeps it",
              flush=True)

    def test_started_iconified(self):
        home = os.path.join(self.out, "home")
        self.entry(home, hidden=False)
        [command] = autostart([os.path.join(self.tree, "etc", "xdg")], home)
        program, *args = command.split()
        self.assertEqual(program, "klient")
        lan = lanmod.Lan()
        self.addCleanup(lan.close)
        station = lan.add_station("stacja-a", 1)
        desktop = Desktop(station, window_manager=True)
        process = desktop.start(os.path.join(BUILD, "klient"), args=args)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        def states():
            """The ICCCM states of the program's windows named Klient (Qt's leader window has none)."""
            ids = desktop.x("xdotool", "search", "--name", "^Klient$", check=False).split()
            shown = [desktop.x("xprop", "-id", w, "WM_STATE", check=False) for w in ids]
            return [line.split(":")[1].strip() for text in shown for line in text.splitlines()
                    if "window state" in line] or None
        self.assertEqual(lanmod.wait_for(lambda: (lambda s: s if s and "Iconic" in s else None)(states()), 15,
                                         what="the window iconified"), ["Iconic"])
        self.assertFalse(desktop.windows("^Klient$"), "an iconified window on the screen")
        print("figure: started by the entry's Exec, the window is iconified (WM_STATE Iconic)", flush=True)


if __name__ == "__main__":
    lanmod.main()
