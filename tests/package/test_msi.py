"""klient.msi as an office gets it: its tables read back with msiinfo, the
libraries in it against what its programs import, and under Wine, in a
network namespace, a silent install, the installed station answering a raw
peer's search, and a silent uninstall that leaves nothing behind."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from lab import lan as lanmod
from lab.desktop import Desktop
from lab.wine import WindowsKlient, binary, template, wine_env

MSI = os.environ.get("KLIENT_WINDOWS_MSI", "")
OBJDUMP = "x86_64-w64-mingw32-objdump"
PLUGIN_DIRS = ("platforms", "styles")
INSTALLED = "C:\\Program Files\\Klient\\klient.exe"
HERE = os.path.dirname(os.path.abspath(__file__))
MSI_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "windows_msi.py")
DEPLOY = os.path.join(os.path.dirname(MSI), "deploy")
# What netsh is asked, as Wine's stub writes its arguments.
DELETE_RULE = 'L"delete" L"rule" L"name=Klient" L"program=C:\\\\Program Files\\\\Klient\\\\klient.exe"'
ADD_RULE = ('L"add" L"rule" L"name=Klient" L"dir=in" L"action=allow" L"protocol=UDP" L"localport=8760" '
            'L"program=C:\\\\Program Files\\\\Klient\\\\klient.exe" L"profile=domain,private"')


def sh(*args, **kw):
    return subprocess.run(list(args), check=True, stdout=subprocess.PIPE, text=True, **kw).stdout


def table(name):
    """The rows of one of the MSI's tables, as dicts by column."""
    return table_of(MSI, name)


def table_of(msi, name):
    lines = sh("msiinfo", "export", msi, name).splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def package():
    with open(os.path.join(os.path.dirname(MSI), "klient-package.json")) as f:
        return json.load(f)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tables(unittest.TestCase):
    def test_what_the_installer_does(self):
        p = package()
        properties = {r["Property"]: r["Value"] for r in table("Property")}
        self.assertEqual(properties["ALLUSERS"], "1", "installed per machine")
        self.assertEqual((properties["ProductName"], properties["ProductVersion"], properties["Manufacturer"]),
                         (p["name"], p["version"], p["vendor"]))
        self.assertEqual(properties["UpgradeCode"].strip("{}").lower(), p["upgrade_code"])
        self.assertIn(p["summary"], sh("msiinfo", "suminfo", MSI))
        upgrades = {r["ActionProperty"]: r for r in table("Upgrade")}
        self.assertEqual(upgrades["WIX_UPGRADE_DETECTED"]["UpgradeCode"].strip("{}").lower(), p["upgrade_code"])
        self.assertEqual(upgrades["WIX_UPGRADE_DETECTED"]["VersionMax"], p["version"], "older versions are replaced")
        self.assertTrue(int(upgrades["WIX_UPGRADE_DETECTED"]["Attributes"]) & 0x200,
                        "a rebuild of the same version would sit beside the installed one")
        # The folder chosen at the first install, remembered and found again,
        # unless the command line names one.
        [search] = [r for r in table("AppSearch") if r["Property"] == "REMEMBEREDDIR"]
        # The first builds remembered none: their klient.exe's folder, by its
        # component (a directory search of a 64-bit component), stands for it.
        # (Wine's search gives the file's path instead of its folder, as
        # Windows does; only Windows shows the upgrade staying there.)
        [old] = [r for r in table("AppSearch") if r["Property"] == "OLDFOLDER"]
        [locator] = [r for r in table("CompLocator") if r["Signature_"] == old["Signature_"]]
        program = {r["Component"]: r for r in table("Component")}["c_klient_exe"]
        self.assertEqual((locator["ComponentId"], locator["Type"]), (program["ComponentId"], "16"))
        steps = {r["Action"]: r for r in table("CustomAction")}
        self.assertEqual((steps["SetOldFolder"]["Source"], steps["SetOldFolder"]["Target"]),
                         ("REMEMBEREDDIR", "[OLDFOLDER]"))
        remembered = steps["SetRememberedFolder"]
        self.assertEqual((remembered["Source"], remembered["Target"]), ("INSTALLDIR", "[REMEMBEREDDIR]"))
        for name in ("InstallExecuteSequence", "InstallUISequence"):
            steps = {r["Action"]: r for r in table(name)}
            self.assertEqual(steps["SetRememberedFolder"]["Condition"], "REMEMBEREDDIR AND NOT INSTALLDIR", name)
            self.assertEqual(steps["SetOldFolder"]["Condition"], "OLDFOLDER AND NOT REMEMBEREDDIR", name)
            self.assertLess(int(steps["SetOldFolder"]["Sequence"]), int(steps["SetRememberedFolder"]["Sequence"]))
            self.assertLess(int(steps["AppSearch"]["Sequence"]), int(steps["SetRememberedFolder"]["Sequence"]))
            self.assertLess(int(steps["SetRememberedFolder"]["Sequence"]), int(steps["CostFinalize"]["Sequence"]))
        [locator] = [r for r in table("RegLocator") if r["Signature_"] == search["Signature_"]]
        self.assertEqual((locator["Root"], locator["Key"], locator["Name"]), ("2", "Software\\Klient\\Klient", "InstallDir"))
        self.assertEqual(int(locator["Type"]) & 0x10, 0x10, "the 64-bit registry")
        values = {r["Name"]: r for r in table("Registry")}
        self.assertEqual((values["InstallDir"]["Key"], values["InstallDir"]["Value"]),
                         ("Software\\Klient\\Klient", "[INSTALLDIR]"))

        directories = {r["Directory"]: r for r in table("Directory")}
        self.assertEqual(directories["INSTALLDIR"]["Directory_Parent"], "ProgramFiles64Folder")
        [shortcut] = table("Shortcut")
        self.assertEqual((shortcut["Directory_"], shortcut["Name"], shortcut["Target"], shortcut["Icon_"],
                          shortcut["Arguments"]),
                         ("ProgramMenuFolder", "Klient", "[INSTALLDIR]klient.exe", "klient.ico", "[SEARCHARGS]"))
        self.assertIn("klient.ico", [r["Name"] for r in table("Icon")])

        # The firewall rule: added as the installer's service account after
        # the files, removed before them, kept when an upgrade removes the
        # older version.
        actions = {r["Action"]: r for r in table("CustomAction")}
        sequence = {r["Action"]: r for r in table("InstallExecuteSequence")}
        self.assertEqual(actions["FirewallAdd"]["Target"],
                         'advfirewall firewall add rule name="Klient" dir=in action=allow protocol=UDP '
                         'localport=8760 program="[INSTALLDIR]klient.exe" profile=domain,private')
        self.assertEqual(actions["FirewallRemove"]["Target"],
                         'advfirewall firewall delete rule name="Klient" program="[INSTALLDIR]klient.exe"')
        for action in ("FirewallClear", "FirewallAdd"):
            self.assertEqual(sequence[action]["Condition"], "NOT Installed AND NOT WIX_UPGRADE_DETECTED",
                             "a repair or an upgrade would undo the administrator's rule")
        self.assertEqual(sequence["FirewallRemove"]["Condition"], 'REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE')
        at = {a: int(sequence[a]["Sequence"]) for a in sequence}
        for action in ("FirewallClear", "FirewallAdd", "FirewallRemove"):
            kind = int(actions[action]["Type"])
            self.assertEqual(kind & 0x3F, 50, "an executable named by a property")
            self.assertEqual(kind & 0xC00, 0xC00, f"{action} is deferred and not impersonated")
            self.assertLess(at["InstallInitialize"], at[action])
            self.assertLess(at[action], at["InstallFinalize"])
        self.assertLess(at["InstallFiles"], at["FirewallClear"])
        self.assertLess(at["FirewallClear"], at["FirewallAdd"])
        self.assertLess(at["FirewallRemove"], at["RemoveFiles"])
        self.assertEqual(actions["SetNetsh"]["Target"], "[System64Folder]netsh.exe")
        self.assertLess(at["CostFinalize"], at["SetNetsh"])
        # A firewall that cannot be changed fails no install; a rule added
        # by an install that fails after it goes with its rollback.
        self.assertEqual(int(actions["FirewallAdd"]["Type"]) & 0x40, 0x40, "a failed netsh fails the install")
        rollback = int(actions["FirewallAddRollback"]["Type"])
        self.assertEqual(rollback & 0x500, 0x500, "not a rollback action of the script")
        self.assertEqual(actions["FirewallAddRollback"]["Target"], actions["FirewallRemove"]["Target"])
        self.assertEqual(sequence["FirewallAddRollback"]["Condition"], sequence["FirewallAdd"]["Condition"])
        self.assertLess(at["FirewallAddRollback"], at["FirewallAdd"])
        # An upgrade into another folder takes the rule along, as it is.
        self.assertEqual(actions["FirewallMove"]["Target"],
                         'advfirewall firewall set rule name="Klient" program="[REMEMBEREDDIR]klient.exe" '
                         'new program="[INSTALLDIR]klient.exe"')
        self.assertEqual(sequence["FirewallMove"]["Condition"],
                         "WIX_UPGRADE_DETECTED AND REMEMBEREDDIR AND NOT (INSTALLDIR ~= REMEMBEREDDIR)")
        self.assertLess(at["InstallFiles"], at["FirewallMove"])
        self.assertLess(at["FirewallMove"], at["InstallFinalize"])

    def test_versions_windows_compares(self):
        # Windows Installer keeps a versioned file on disk over an
        # unversioned one of the package's: every file that has a version
        # is listed with it, and the program with the project's.
        files = {r["FileName"]: r for r in table("File")}
        p = package()
        self.assertEqual((files["klient.exe"]["Version"], files["klient.exe"]["Language"]), (p["version"] + ".0", "1045"))
        for name in ("Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "qwindows.dll", "qwindowsvistastyle.dll"):
            self.assertEqual((files[name]["Version"], files[name]["Language"]), ("6.4.2.0", "1033"), name)
        properties = {r["Property"]: r["Value"] for r in table("Property")}
        self.assertEqual(properties["ProductVersion"], p["version"])
        print("figure: the File table's versions: " + ", ".join(
            f"{n} {r['Version'] or 'unversioned'}" for n, r in sorted(files.items())), flush=True)

    def test_files_in_use_are_closed(self):
        # A silent upgrade or removal while the station runs: Restart
        # Manager, which the installer uses unless the package turns it
        # off, asks the station's window to end (WM_QUERYENDSESSION and
        # WM_ENDSESSION with ENDSESSION_CLOSEAPP), and the station ends,
        # so no restart is needed. (Wine has no Restart Manager; the
        # window's answer is the Windows end-to-end test's.)
        properties = {r["Property"]: r["Value"] for r in table("Property")}
        self.assertNotEqual(properties.get("MSIRESTARTMANAGERCONTROL", ""), "Disable")
        self.assertNotIn("MSIRMSHUTDOWN", properties, "the default: shut down what holds the files")
        self.assertNotIn("REBOOT", properties)

    def test_what_add_remove_programs_shows(self):
        # The folder the program is in, no Change button for a package
        # with nothing to change, the icon; the summary in the product's language.
        properties = {r["Property"]: r["Value"] for r in table("Property")}
        self.assertEqual(properties.get("ARPNOMODIFY"), "1")
        self.assertEqual(properties.get("ARPPRODUCTICON"), "klient.ico")
        actions = {r["Action"]: r for r in table("CustomAction")}
        sequence = {r["Action"]: int(r["Sequence"]) for r in table("InstallExecuteSequence")}
        self.assertEqual((actions["SetInstallLocation"]["Source"], actions["SetInstallLocation"]["Target"]),
                         ("ARPINSTALLLOCATION", "[INSTALLDIR]"))
        self.assertEqual(int(actions["SetInstallLocation"]["Type"]) & 0x3F, 51, "a property set")
        self.assertLess(sequence["CostFinalize"], sequence["SetInstallLocation"], "INSTALLDIR is resolved by then")
        self.assertLess(sequence["SetInstallLocation"], sequence["RegisterProduct"])
        self.assertEqual(properties["ProductLanguage"], "1045")
        summary = sh("msiinfo", "suminfo", MSI)
        self.assertIn("Template: x64;1045", summary)
        self.assertIn(f"Subject: {package()['summary']}", summary)

    def test_the_name_windows_shows(self):
        # Task Manager and the firewall's prompt show the FileDescription.
        with open(os.path.join(DEPLOY, "klient.exe"), "rb") as f:
            exe = f.read()
        key = "FileDescription".encode("utf-16-le")
        at = exe.find(key)
        self.assertGreater(at, 0, "no version resource")
        value = exe[at + len(key):at + len(key) + 64].lstrip(b"\0")
        self.assertTrue(value.startswith("Klient\0".encode("utf-16-le")), value)

    def test_libraries_are_what_the_programs_import(self):
        out = tempfile.mkdtemp(prefix="klient-msi-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        sh("msiextract", "-C", out, MSI)
        shipped = {}
        for root, _, names in os.walk(out):
            for name in names:
                shipped[name.lower()] = os.path.join(root, name)
        self.assertEqual(sorted(shipped), sorted(r["FileName"].lower() for r in table("File")))
        imported = set()
        for path in shipped.values():
            imported |= {n.lower() for n in re.findall(r"DLL Name: (\S+)", sh(OBJDUMP, "-p", path))}
        plugins = {n for n, p in shipped.items() if os.path.basename(os.path.dirname(p)) in PLUGIN_DIRS}
        self.assertEqual(plugins, {"qwindows.dll", "qwindowsvistastyle.dll"})
        extra = {n for n in shipped if n.endswith(".dll")} - imported - plugins
        self.assertEqual(extra, set(), "libraries nothing imports")
        system32 = os.path.join(template(), "drive_c", "windows", "system32")
        windows = {n.lower() for n in os.listdir(system32)}
        # api-ms-win-*: Windows' API sets, which its loader maps to its own DLLs.
        missing = {n for n in imported - set(shipped) - windows if not n.startswith(("api-ms-win-", "ext-ms-win-"))}
        self.assertEqual(missing, set(), "imports neither shipped nor Windows' own")
        print(f"figure: klient.msi ships {len(shipped)} files, {os.path.getsize(MSI) / 2**20:.1f} MiB")


class WineBed(unittest.TestCase):
    """A station under Wine, in a network namespace, with msiexec at hand."""

    def setUp(self):
        lan = lanmod.Lan()
        self.addCleanup(lan.close)
        self.lan = lan
        self.w = lan.add_station("stacja-w", 1)
        self.b = lan.add_station("stacja-b", 2)
        self.desktop = Desktop(self.w)
        self.prefix = WindowsKlient.new_prefix(self.w, self.desktop)
        # Wine's netsh says, as a stub, what it was asked.
        self.env = dict(wine_env(self.desktop.env, self.prefix), WINEDEBUG="-all,fixme+netsh")

    def msiexec(self, *args, msi=MSI, properties=()):
        """Runs msiexec silently; the calls of netsh it made."""
        log = os.path.join(self.lan.tmp, "msiexec.log")
        with open(log, "w") as f:
            p = self.w.popen(["wine", "msiexec", *args, windows_path(msi), *properties, "/qn"], env=self.env, stdout=f,
                             stderr=subprocess.STDOUT)
            status = p.wait(300)
        with open(log, errors="replace") as f:
            text = f.read()
        self.assertEqual(status, 0, text[-2000:])
        return [l for l in text.splitlines() if "netsh:wmain stub" in l]

    def registry_has(self, key):
        p = self.w.popen(["wine", "reg", "query", key], env=self.env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        return p.wait(60) == 0


class UnderWine(WineBed):
    def test_silent_install_run_and_uninstall(self):
        w, b, prefix = self.w, self.b, self.prefix
        program_files = os.path.join(prefix, "drive_c", "Program Files", "Klient")
        # ProgramMenuFolder: all users' Start menu on Windows; Wine 8 puts
        # it in the user's whatever ALLUSERS says.
        menus = [os.path.join(prefix, "drive_c", *where, "Microsoft", "Windows", "Start Menu", "Programs", "Klient.lnk")
                 for where in (("ProgramData",), ("users", "root", "AppData", "Roaming"))]
        netsh = self.msiexec("/i")
        installed = sorted(os.path.relpath(os.path.join(r, n), program_files)
                           for r, _, names in os.walk(program_files) for n in names)
        self.assertEqual(installed, sorted(
            (f"{'platforms/' if n == 'qwindows.dll' else 'styles/' if n == 'qwindowsvistastyle.dll' else ''}{n}")
            for n in (r["FileName"] for r in table("File"))))
        self.assertTrue(self.registry_has("HKLM\\Software\\Klient\\Klient"), "the shortcut's key path")
        [shortcut] = [m for m in menus if os.path.isfile(m)]
        with open(shortcut, "rb") as f:
            link = f.read()
        self.assertTrue(b"klient.exe" in link or "klient.exe".encode("utf-16-le") in link, "the shortcut's target")
        self.assertEqual(len(netsh), 2, netsh)
        self.assertIn(DELETE_RULE, netsh[0])
        self.assertIn(ADD_RULE, netsh[1])
        [product] = self.products()
        entry = self.reg_query(f"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{product}")
        self.assertRegex(entry, r"InstallLocation\s+REG_SZ\s+C:\\Program Files\\Klient\\")
        self.assertRegex(entry, r"NoModify\s+REG_DWORD\s+0x1")
        print("figure: Add/Remove Programs: " + "; ".join(
            l.strip() for l in entry.splitlines() if re.match(r"\s+(InstallLocation|NoModify|DisplayIcon)\s", l)),
            flush=True)

        # The installed station starts and answers a raw peer's search.
        peer = b.socket(8760)
        k = WindowsKlient(w, desktop=self.desktop, prefix=prefix, exe=INSTALLED)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-w"])
        peer.sendto(bytes.fromhex("00000000"), (w.ip, 8760))
        data, (ip, _) = lanmod.recv(peer)
        self.assertEqual((data, ip), (bytes.fromhex("01000000"), w.ip))
        k.close()
        self.assertEqual(k.process.wait(15), 0)

        netsh = self.msiexec("/x")
        left = [os.path.join(r, n) for r, _, names in os.walk(program_files) for n in names]
        self.assertEqual(left, [], "files left behind")
        self.assertFalse(os.path.exists(program_files), "the program's folder left behind")
        self.assertFalse(any(os.path.exists(m) for m in menus), "the shortcut left behind")
        self.assertEqual(len(netsh), 1, netsh)
        self.assertIn(DELETE_RULE, netsh[0])
        self.assertFalse(self.registry_has("HKLM\\Software\\Klient"), "registry keys left behind")

    def test_replaces_an_older_portable_copy(self):
        """A portable copy unpacked into the folder before, its klient.exe
        an older version of the same size: the install replaces it."""
        folder = os.path.join(self.prefix, "drive_c", "Program Files", "Klient")
        shutil.copytree(DEPLOY, folder)
        planted = os.path.join(folder, "klient.exe")
        with open(planted, "r+b") as f:
            data = bytearray(f.read())
            at = data.find(bytes.fromhex("bd04effe00000100"))
            self.assertGreater(at, 0)
            data[at + 8:at + 24] = bytes.fromhex("00000000" "00000100" "00000000" "00000100")  # 0.0.1.0
            f.seek(0)
            f.write(data)
        self.msiexec("/i")
        with open(planted, "rb") as f, open(os.path.join(DEPLOY, "klient.exe"), "rb") as g:
            self.assertEqual(f.read(), g.read(), "the older portable klient.exe was kept")

    def build(self, version_step):
        """klient.msi built again from the same files, version_step patch
        versions on: its path and its product code."""
        out = tempfile.mkdtemp(prefix="klient-msi-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        p = package()
        major, minor, patch = (int(x) for x in p["version"].split("."))
        with open(os.path.join(out, "klient-package.json"), "w") as f:
            json.dump(dict(p, version=f"{major}.{minor}.{patch + version_step}"), f)
        msi = os.path.join(out, "klient.msi")
        sh("python3", MSI_SCRIPT, DEPLOY, os.path.join(out, "klient-package.json"), msi)
        code = {r["Property"]: r["Value"] for r in table_of(msi, "Property")}["ProductCode"]
        return msi, code

    def reg_query(self, *args):
        p = self.w.popen(["wine", "reg", "query", *args], env=self.env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, errors="replace")
        return p.communicate(timeout=60)[0]

    def products(self):
        """The product codes that Windows lists as installed under the name Klient."""
        uninstall = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
        codes = re.findall(r"\\(\{[0-9A-Fa-f-]{36}\})\s*$", self.reg_query(uninstall), re.MULTILINE)
        return sorted(c for c in codes
                      if re.search(r"DisplayName\s+REG_SZ\s+Klient\s*$",
                                   self.reg_query(f"{uninstall}\\{c}", "/v", "DisplayName"), re.MULTILINE))

    def test_upgrade_and_rebuild_replace_keeping_the_rule(self):
        product = {r["Property"]: r["Value"] for r in table("Property")}["ProductCode"]
        self.assertEqual(len(self.msiexec("/i")), 2)  # the first install: delete a stale rule, add
        self.assertEqual(self.products(), [product])
        # A repair leaves the rule as the administrator made it. (Wine's
        # msiexec /f fails; the same reinstall through its properties works.)
        self.assertEqual(self.msiexec("/i", properties=["REINSTALL=ALL", "REINSTALLMODE=vomus"]), [],
                         "a repair touched the firewall rule")
        figures = []
        for what, step in (("same-version rebuild", 0), ("upgrade", 1)):
            msi, code = self.build(step)
            self.assertNotEqual(code, product)
            netsh = self.msiexec("/i", msi=msi)
            self.assertEqual(self.products(), [code], f"after the {what}")
            # The newer adds no rule of its own. (Windows tells the older
            # version's removal that it is an upgrade, and that leaves the
            # rule alone; Wine 8 does not, so there it deletes it.)
            self.assertFalse(any(ADD_RULE in l for l in netsh), netsh)
            self.assertTrue(all(DELETE_RULE in l for l in netsh), netsh)
            figures.append(f"{what}: products {self.products()}, netsh asked {len(netsh)} time(s), none to add")
            product = code
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "drive_c", "Program Files", "Klient", "klient.exe")))
        print("figure: " + "; ".join(figures), flush=True)

    def test_folder_given_to_an_upgrade_wins(self):
        """Installed in Program Files, upgraded with INSTALLDIR= naming
        another folder: the program goes there and its rule follows it."""
        self.msiexec("/i")
        msi, _ = self.build(1)
        netsh = self.msiexec("/i", msi=msi, properties=["INSTALLDIR=C:\\Biuro\\Klient\\"])
        chosen = os.path.join(self.prefix, "drive_c", "Biuro", "Klient")
        default = os.path.join(self.prefix, "drive_c", "Program Files", "Klient")
        self.assertTrue(os.path.isfile(os.path.join(chosen, "klient.exe")), "the command line's folder was ignored")
        self.assertFalse(os.path.exists(os.path.join(default, "klient.exe")), "the old folder kept the program")
        moved = [l for l in netsh if 'L"set"' in l]
        self.assertEqual(len(moved), 1, netsh)
        self.assertIn('L"program=C:\\\\Program Files\\\\Klient\\\\klient.exe" L"new" '
                      'L"program=C:\\\\Biuro\\\\Klient\\\\klient.exe"', moved[0])
        self.assertFalse(any('L"add"' in l for l in netsh), netsh)
        print(f"figure: an upgrade given INSTALLDIR=C:\\Biuro\\Klient\\: the program there, Program Files empty, "
              f"the rule moved by netsh set rule", flush=True)

    def shortcut(self):
        menus = [os.path.join(self.prefix, "drive_c", *where, "Microsoft", "Windows", "Start Menu", "Programs",
                              "Klient.lnk") for where in (("ProgramData",), ("users", "root", "AppData", "Roaming"))]
        [found] = [m for m in menus if os.path.isfile(m)]
        with open(found, "rb") as f:
            return f.read()

    def test_further_places_in_the_shortcut(self):
        """SEARCH= gives the Start-menu shortcut --search; an upgrade
        without it keeps it."""
        given = "10.1.2.255,10.1.3.0/24"
        self.msiexec("/i", properties=[f"SEARCH={given}"])
        arguments = f'--search "{given}"'.encode("utf-16-le")
        self.assertIn(arguments, self.shortcut())
        msi, _ = self.build(1)
        self.msiexec("/i", msi=msi)
        self.assertIn(arguments, self.shortcut(), "the upgrade dropped the places")
        print(f"figure: SEARCH={given}: the shortcut runs klient.exe --search \"{given}\", "
              f"also after an upgrade without it", flush=True)

    def run_entry(self):
        out = self.reg_query("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Klient")
        found = re.search(r"Klient\s+REG_SZ\s+(.*\S)", out)
        return found.group(1) if found else None

    def test_starts_with_the_session(self):
        """AUTOSTART=1 adds the machine's start-up entry, with the same
        arguments as the shortcut; a repair and an upgrade keep it, the
        product's removal takes it."""
        self.assertIsNone(self.run_entry())
        self.msiexec("/i", properties=["AUTOSTART=1", "SEARCH=10.1.2.255"])
        expected = '"C:\\Program Files\\Klient\\klient.exe" --minimized --search "10.1.2.255"'
        self.assertEqual(self.run_entry(), expected)
        self.msiexec("/i", properties=["REINSTALL=ALL", "REINSTALLMODE=vomus"])
        self.assertEqual(self.run_entry(), expected, "a repair dropped it")
        msi, _ = self.build(1)
        self.msiexec("/i", msi=msi)
        self.assertEqual(self.run_entry(), expected, "an upgrade dropped it")
        self.msiexec("/x", msi=msi)
        self.assertIsNone(self.run_entry(), "left after the removal")
        print(f"figure: AUTOSTART=1: Run entry {expected}, kept by a repair and an upgrade, gone with the product",
              flush=True)

    def test_no_autostart_unless_asked(self):
        self.msiexec("/i")
        self.assertIsNone(self.run_entry())

    def test_firewall_that_cannot_be_changed(self):
        """netsh fails (the firewall service stopped): the install goes on."""
        system32 = os.path.join(self.prefix, "drive_c", "windows", "system32")
        shutil.copy(os.path.join(os.path.dirname(binary()), "..", "wine_netsh_fails.exe"),
                    os.path.join(system32, "netsh.exe"))
        log = "C:\\msi.log"
        self.msiexec("/i", properties=["/l*v", log])
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "drive_c", "Program Files", "Klient", "klient.exe")))
        with open(os.path.join(self.prefix, "drive_c", "msi.log"), "rb") as f:
            text = f.read()
        # Windows writes the log in UTF-16, Wine in the ANSI code page.
        text = text.decode("utf-16") if text.startswith(b"\xff\xfe") else text.decode("latin-1")
        said = [l.strip() for l in text.splitlines() if "FirewallAdd" in l]
        self.assertTrue(said, "the log says nothing of the rule")
        print(f"figure: with netsh failing the install ended with status 0; its log on FirewallAdd: {said[-2:]}",
              flush=True)

    def test_chosen_folder_kept_by_an_upgrade(self):
        chosen = os.path.join(self.prefix, "drive_c", "Biuro", "Klient")
        default = os.path.join(self.prefix, "drive_c", "Program Files", "Klient")
        self.msiexec("/i", properties=["INSTALLDIR=C:\\Biuro\\Klient\\"])
        self.assertTrue(os.path.isfile(os.path.join(chosen, "klient.exe")))
        msi, _ = self.build(1)
        self.msiexec("/i", msi=msi)
        files = sorted(os.path.relpath(os.path.join(r, n), chosen) for r, _, names in os.walk(chosen) for n in names)
        self.assertEqual(len(files), len(table("File")), files)
        self.assertFalse(os.path.exists(default), "the upgrade went to Program Files")
        print(f"figure: after an upgrade the chosen folder holds {len(files)} files, Program Files none", flush=True)


SIGN_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "windows_sign.py")


class Signed(WineBed):
    """The build given a code-signing certificate: a throwaway one, made
    here, self-signed, for code signing, in a PKCS#12 file with a password."""

    PASSWORD = "tajne-hasło-42"

    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="klient-signing-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        key, self.cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
        sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.cert,
           "-days", "2", "-subj", "/CN=Klient test signing/O=Klient", "-addext", "extendedKeyUsage=codeSigning",
           stderr=subprocess.DEVNULL)
        self.pkcs12 = os.path.join(self.dir, "office.p12")
        sh("openssl", "pkcs12", "-export", "-inkey", key, "-in", self.cert, "-out", self.pkcs12,
           "-passout", f"pass:{self.PASSWORD}")
        self.deploy = os.path.join(self.dir, "deploy")
        shutil.copytree(DEPLOY, self.deploy)

    def sign(self, files, **env):
        return subprocess.run(["python3", SIGN_SCRIPT, *files], env=dict(os.environ, **env), text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def verified(self, path):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", path], text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def test_signed_files_and_installer(self):
        binaries = sorted(os.path.join(r, n) for r, _, names in os.walk(self.deploy) for n in names
                          if n.endswith((".exe", ".dll")))
        self.assertEqual(len(binaries), len(table("File")))
        with open(os.path.join(self.dir, "password.txt"), "w") as f:
            f.write(self.PASSWORD)
        done = self.sign(binaries, KLIENT_SIGN_PKCS12=self.pkcs12,
                         KLIENT_SIGN_PASSWORD_FILE=os.path.join(self.dir, "password.txt"))
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertNotIn(self.PASSWORD, done.stdout)
        for path in binaries:
            check = self.verified(path)
            self.assertEqual(check.returncode, 0, f"{path}: {check.stdout[-1000:]}")
        msi = os.path.join(self.dir, "klient.msi")
        sh("python3", MSI_SCRIPT, self.deploy, os.path.join(os.path.dirname(MSI), "klient-package.json"), msi)
        # The password by the environment this time.
        done = self.sign([msi], KLIENT_SIGN_PKCS12=self.pkcs12, KLIENT_SIGN_PASSWORD=self.PASSWORD)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(self.verified(msi).returncode, 0, self.verified(msi).stdout[-1000:])
        self.assertTrue(any(n.endswith("DigitalSignature") for n in sh("msiinfo", "streams", msi).split()))

        # The signed installer installs, and its station runs and answers.
        self.msiexec("/i", msi=msi)
        installed = os.path.join(self.prefix, "drive_c", "Program Files", "Klient", "klient.exe")
        self.assertEqual(self.verified(installed).returncode, 0, "the installed program lost its signature")
        peer = self.b.socket(8760)
        k = WindowsKlient(self.w, desktop=self.desktop, prefix=self.prefix, exe=INSTALLED)
        self.assertEqual(k.greeting(), ["I'm (10.77.0.1) stacja-w"])
        peer.sendto(bytes.fromhex("00000000"), (self.w.ip, 8760))
        data, _ = lanmod.recv(peer)
        self.assertEqual(data, bytes.fromhex("01000000"))
        k.close()
        self.assertEqual(k.process.wait(15), 0)
        print(f"figure: osslsigncode verify passed for {len(binaries)} files and klient.msi, signed with a "
              f"throwaway certificate; the signed installer installed and its station answered", flush=True)

    def test_wrong_password_and_none(self):
        target = os.path.join(self.deploy, "klient.exe")
        with open(target, "rb") as f:
            before = f.read()
        failed = self.sign([target], KLIENT_SIGN_PKCS12=self.pkcs12, KLIENT_SIGN_PASSWORD="nie-to")
        self.assertEqual(failed.returncode, 1)
        self.assertIn("could not sign klient.exe", failed.stdout)
        self.assertNotIn("nie-to", failed.stdout)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), before, "a failed signing changed the file")
        env = {k: v for k, v in os.environ.items() if not k.startswith("KLIENT_SIGN_")}
        unsigned = subprocess.run(["python3", SIGN_SCRIPT, "--say-unsigned", target], env=env, text=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(unsigned.returncode, 0)
        self.assertEqual(unsigned.stdout.count("unsigned"), 1, unsigned.stdout)
        self.assertNotEqual(self.verified(target).returncode, 0)


if __name__ == "__main__":
    if not os.path.isfile(MSI):
        print("SKIP: no klient.msi; scripts/windows-msi.sh builds it (the README's test command does).")
        raise SystemExit(lanmod.SKIP)
    lanmod.main()
