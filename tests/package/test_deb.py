"""The .deb as a user gets it: built by CPack, installed on this machine,
its klient started under Xvfb in a network namespace, greeting seen."""

import glob
import os
import shutil
import subprocess
import sys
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

    def test_install_and_run(self):
        depends = sh("dpkg-deb", "--field", self.deb, "Depends")
        for lib in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libc6"):
            self.assertIn(lib, depends)
        files = sh("dpkg-deb", "--contents", self.deb)
        for path in ("./usr/bin/klient", "./usr/share/applications/klient.desktop",
                     "./usr/share/metainfo/pl.klient.Klient.metainfo.xml",
                     "./usr/share/icons/hicolor/scalable/apps/klient.svg",
                     "./usr/share/icons/hicolor/48x48/apps/klient.png"):
            self.assertIn(path, files)

        was_installed = subprocess.run(["dpkg", "-s", "klient"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL).returncode == 0
        sh("dpkg", "-i", self.deb)
        if not was_installed:
            self.addCleanup(subprocess.run, ["dpkg", "-r", "klient"], stdout=subprocess.DEVNULL)
        print(sh("desktop-file-validate", "/usr/share/applications/klient.desktop") or "desktop entry valid")
        print(sh("appstreamcli", "validate", "--no-net", "/usr/share/metainfo/pl.klient.Klient.metainfo.xml"))

        lan = lanmod.Lan()
        self.addCleanup(lan.close)
        station = lan.add_station("stacja-a", 1)
        k = Klient(station, binary="/usr/bin/klient")
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-a"])


if __name__ == "__main__":
    lanmod.require_root()
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
