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
from lab.desktop import Klient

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


if __name__ == "__main__":
    lanmod.main()
