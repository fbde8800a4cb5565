#!/usr/bin/env python3
"""Writes klient.msi from the deployed Windows station (windows_deploy.py's
folder) and the package's description (klient-package.json, written by
CMake from what the Debian package says too), with Debian's wixl.

    windows_msi.py DEPLOY_DIR PACKAGE_JSON OUT.msi

Per-machine, into Program Files\\Klient (or the folder chosen with
INSTALLDIR=, which later installs find again in the registry): every file
of DEPLOY_DIR, a Start-menu shortcut with the program's icon, and an inbound
firewall rule for the program on UDP 8760 on domain and private networks,
added by the first install only and removed when the product leaves the
machine, so that what an administrator made of it stays across repairs and
upgrades. A newer version, or a rebuild of the same one, replaces what is
installed: one product per machine.
"""

import json
import os
import re
import struct
import subprocess
import sys
import tempfile
from xml.sax.saxutils import quoteattr

RULE = "Klient"
LANGUAGE = 1045  # Polish: the product's, its summary's and its texts' (code page 1250)
# Neither a repair (Installed) nor an upgrade of an installed version.
FIRST_INSTALL = "NOT Installed AND NOT WIX_UPGRADE_DETECTED"
# An upgrade into another folder than the remembered one (named on its
# command line): the rule goes along.
MOVED = "WIX_UPGRADE_DETECTED AND REMEMBEREDDIR AND NOT (INSTALLDIR ~= REMEMBEREDDIR)"
# msidbUpgradeAttributesVersionMaxInclusive: the installed version itself
# counts as older, so a rebuild of it replaces it instead of sitting beside it.
VERSION_MAX_INCLUSIVE = 0x200
AUTOSTART = 'AUTOSTART = "1"'
# The properties later installs take from what earlier ones wrote down.
REMEMBERED = [
    ("SetOldFolder", "OLDFOLDER AND NOT REMEMBEREDDIR"),
    ("SetRememberedFolder", "REMEMBEREDDIR AND NOT INSTALLDIR"),
    ("SetRememberedSearch", "REMEMBEREDSEARCH AND NOT SEARCH"),
    ("SetSearchArguments", "SEARCH"),
    ("SetRememberedAutostart", "REMEMBEREDAUTOSTART AND NOT AUTOSTART"),
]
# msidbCustomActionTypeRollback with msidbCustomActionTypeInScript.
ROLLBACK = 0x100 | 0x400


def from_root(path):
    """wixl takes no absolute paths: sources are named from /, where it runs."""
    return os.path.relpath(os.path.abspath(path), "/")


def component_id(relative):
    return "c_" + relative.replace("/", "_").replace("-", "_").replace(".", "_")


def pe_version(path):
    """A Windows file's version (its VS_FIXEDFILEINFO's FILEVERSION) and the
    languages of its version resource, as the File table writes them; None
    for a file without one."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(struct.pack("<II", 0xFEEF04BD, 0x00010000))
    if at < 0:
        return None
    most, least = struct.unpack_from("<II", data, at + 8)
    version = f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"
    languages = []
    key = "Translation\0".encode("utf-16-le")
    found = data.find(key, at)
    if found > 0:
        value = found + len(key)
        value += -value % 4  # the value starts on a 32-bit boundary of the file
        length = struct.unpack_from("<H", data, found - 4)[0]  # the block's wValueLength
        for n in range(length // 4):
            languages.append(str(struct.unpack_from("<H", data, value + 4 * n)[0]))
    return version, ",".join(languages)


def directory_xml(deploy, relative="", sources=None):
    """The Directory elements under INSTALLDIR, one Component per file; each
    file's id and source go into sources."""
    here = os.path.join(deploy, relative)
    out, components = [], []
    for name in sorted(os.listdir(here)):
        path = os.path.join(relative, name) if relative else name
        if os.path.isdir(os.path.join(deploy, path)):
            inner, inner_components = directory_xml(deploy, path, sources)
            out.append(f'<Directory Id={quoteattr("d_" + component_id(path)[2:])} Name={quoteattr(name)}>'
                       + "".join(inner) + "</Directory>")
            components += inner_components
        else:
            cid = component_id(path)
            file_id = "klient.exe" if path == "klient.exe" else "f_" + cid[2:]
            if sources is not None:
                sources[file_id] = os.path.join(deploy, path)
            out.append(f'<Component Id={quoteattr(cid)} Guid="*" Win64="yes">'
                       f'<File Id={quoteattr(file_id)} Name={quoteattr(name)} '
                       f'Source={quoteattr(from_root(os.path.join(deploy, path)))} KeyPath="yes"/></Component>')
            components.append(cid)
    return out, components


def wxs(deploy, package):
    files, components = directory_xml(deploy)
    port = package["port"]
    program = "[INSTALLDIR]klient.exe"
    add = (f'advfirewall firewall add rule name="{RULE}" dir=in action=allow protocol=UDP localport={port} '
           f'program="{program}" profile=domain,private')
    delete = f'advfirewall firewall delete rule name="{RULE}" program="{program}"'
    # The rule follows the program to another folder, as the administrator
    # left it otherwise (its profiles, say).
    move = (f'advfirewall firewall set rule name="{RULE}" program="[REMEMBEREDDIR]klient.exe" '
            f'new program="{program}"')
    refs = "".join(f'<ComponentRef Id="{c}"/>' for c in components + ["c_shortcut", "c_autostart"])
    # What earlier installs remembered, taken up after AppSearch in both
    # sequences, unless the command line says otherwise.
    remembered = "\n      ".join(f'<Custom Action="{action}" Sequence="{51 + n}">{condition}</Custom>'
                                  for n, (action, condition) in enumerate(REMEMBERED))
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name={quoteattr(package["name"])} Language="{LANGUAGE}" Codepage="1250"
           Version={quoteattr(package["version"])} Manufacturer={quoteattr(package["vendor"])}
           UpgradeCode={quoteattr(package["upgrade_code"])}>
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description={quoteattr(package["summary"])} Manufacturer={quoteattr(package["vendor"])}/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of Klient is already installed."/>
    <Media Id="1" Cabinet="klient.cab" EmbedCab="yes"/>
    <Icon Id="klient.ico" SourceFile={quoteattr(from_root(package["icon"]))}/>
    <Property Id="ARPPRODUCTICON" Value="klient.ico"/>
    <!-- Add/Remove Programs: no Change button where there is nothing to
         change, and the folder the program is in. -->
    <Property Id="ARPNOMODIFY" Value="1"/>
    <CustomAction Id="SetInstallLocation" Property="ARPINSTALLLOCATION" Value="[INSTALLDIR]"/>
    <!-- Where an earlier install went, so that an upgrade goes there too,
         unless the command line names a folder (INSTALLDIR=): the search
         runs after the command line has set its properties. -->
    <Property Id="REMEMBEREDDIR">
      <RegistrySearch Id="PreviousFolder" Root="HKLM" Key="Software\\{package["vendor"]}\\{package["name"]}"
                      Name="InstallDir" Type="raw" Win64="yes"/>
    </Property>
    <CustomAction Id="SetRememberedFolder" Property="INSTALLDIR" Value="[REMEMBEREDDIR]"/>
    <!-- The first builds remembered no folder: where their klient.exe is
         (OLDFOLDER, found by its component) stands for it. -->
    <CustomAction Id="SetOldFolder" Property="REMEMBEREDDIR" Value="[OLDFOLDER]"/>
    <!-- Further places to search (SEARCH=10.1.2.255,10.1.3.0/24), given to
         the program by its shortcut; remembered, so that a repair or an
         upgrade without them keeps what the administrator gave. -->
    <Property Id="REMEMBEREDSEARCH">
      <RegistrySearch Id="PreviousSearch" Root="HKLM" Key="Software\\{package["vendor"]}\\{package["name"]}"
                      Name="Search" Type="raw" Win64="yes"/>
    </Property>
    <CustomAction Id="SetRememberedSearch" Property="SEARCH" Value="[REMEMBEREDSEARCH]"/>
    <!-- AUTOSTART=1: the station starts, iconified, when anyone logs on
         (the machine's Run key); remembered as SEARCH is. -->
    <Property Id="REMEMBEREDAUTOSTART">
      <RegistrySearch Id="PreviousAutostart" Root="HKLM" Key="Software\\{package["vendor"]}\\{package["name"]}"
                      Name="Autostart" Type="raw" Win64="yes"/>
    </Property>
    <CustomAction Id="SetRememberedAutostart" Property="AUTOSTART" Value="[REMEMBEREDAUTOSTART]"/>
    <CustomAction Id="SetSearchArguments" Property="SEARCHARGS" Value="--search &quot;[SEARCH]&quot;"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name={quoteattr(package["name"])}>
          {"".join(files)}
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Component Id="c_shortcut" Guid="*" Win64="yes">
          <Shortcut Id="shortcut" Name={quoteattr(package["name"])} Description={quoteattr(package["summary"])}
                    Target="{program}" Arguments="[SEARCHARGS]" WorkingDirectory="INSTALLDIR" Icon="klient.ico"/>
          <RegistryValue Root="HKLM" Key="Software\\{package["vendor"]}\\{package["name"]}" Name="Shortcut"
                         Type="integer" Value="1" KeyPath="yes"/>
          <RegistryValue Root="HKLM" Key="Software\\{package["vendor"]}\\{package["name"]}" Name="InstallDir"
                         Type="string" Value="[INSTALLDIR]"/>
          <RegistryValue Root="HKLM" Key="Software\\{package["vendor"]}\\{package["name"]}" Name="Search"
                         Type="string" Value="[SEARCH]"/>
          <RegistryValue Root="HKLM" Key="Software\\{package["vendor"]}\\{package["name"]}" Name="Autostart"
                         Type="string" Value="[AUTOSTART]"/>
        </Component>
        <Component Id="c_autostart" Guid="*" Win64="yes">
          <RegistryValue Root="HKLM" Key="Software\\Microsoft\\Windows\\CurrentVersion\\Run" Name={quoteattr(package["name"])}
                         Type="string" Value="&quot;{program}&quot; --minimized [SEARCHARGS]" KeyPath="yes"/>
        </Component>
      </Directory>
    </Directory>
    <!-- The firewall rule, by Windows' own netsh, as the installer's service
         account: added by the first install (a rule of that name left
         behind goes first), never by a repair or an upgrade, and removed
         when the product leaves the machine, not when an upgrade removes
         the older version: an administrator's changes to it stay. -->
    <CustomAction Id="SetNetsh" Property="NETSH" Value="[System64Folder]netsh.exe"/>
    <CustomAction Id="FirewallClear" Property="NETSH" ExeCommand={quoteattr(delete)}
                  Execute="deferred" Impersonate="no" Return="ignore"/>
    <!-- A firewall that cannot be changed (its service stopped) leaves the
         install going: the log says so, and so does the station's own
         search when nothing answers. A rule added by an install that then
         fails goes with its rollback. -->
    <CustomAction Id="FirewallAddRollback" Property="NETSH" ExeCommand={quoteattr(delete)}
                  Execute="rollback" Impersonate="no" Return="ignore"/>
    <CustomAction Id="FirewallAdd" Property="NETSH" ExeCommand={quoteattr(add)}
                  Execute="deferred" Impersonate="no" Return="ignore"/>
    <CustomAction Id="FirewallMove" Property="NETSH" ExeCommand={quoteattr(move)}
                  Execute="deferred" Impersonate="no" Return="ignore"/>
    <CustomAction Id="FirewallRemove" Property="NETSH" ExeCommand={quoteattr(delete)}
                  Execute="deferred" Impersonate="no" Return="ignore"/>
    <!-- Numbered: CostFinalize is 1000, RemoveFiles 3500, InstallFiles 4000;
         the deferred ones sit between InstallInitialize and InstallFinalize. -->
    <InstallExecuteSequence>
      {remembered}
      <Custom Action="SetNetsh" Sequence="1001"/>
      <Custom Action="SetInstallLocation" Sequence="1002"/>
      <Custom Action="FirewallRemove" Sequence="3499">REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE</Custom>
      <Custom Action="FirewallClear" Sequence="4001">{FIRST_INSTALL}</Custom>
      <Custom Action="FirewallAddRollback" Sequence="4002">{FIRST_INSTALL}</Custom>
      <Custom Action="FirewallAdd" Sequence="4003">{FIRST_INSTALL}</Custom>
      <Custom Action="FirewallMove" Sequence="4004">{MOVED}</Custom>
    </InstallExecuteSequence>
    <InstallUISequence>
      {remembered}
    </InstallUISequence>
    <Feature Id="Klient" Level="1">{refs}</Feature>
  </Product>
</Wix>
"""


def edit_table(msi, tmp, name, change):
    """What wixl cannot write: the table exported, change(fields) applied
    to each row (a list it may alter in place), and imported again."""
    rows = subprocess.run(["msiinfo", "export", msi, name], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.split("\n")
    for n, row in enumerate(rows[3:], start=3):
        fields = row.split("\t")
        if len(fields) > 1:
            change(fields)
            rows[n] = "\t".join(fields)
    idt = os.path.join(tmp, f"{name}.idt")
    with open(idt, "w") as f:
        f.write("\n".join(rows))
    subprocess.run(["msibuild", msi, "-i", idt], check=True)


def main():
    deploy, package_json, out = sys.argv[1:4]
    with open(package_json) as f:
        package = json.load(f)
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "klient.wxs")
        with open(source, "w") as f:
            f.write(wxs(os.path.abspath(deploy), package))
        subprocess.run(["wixl", "-a", "x64", "-o", os.path.abspath(out), source], check=True, cwd="/")

        # wixl's MajorUpgrade knows no same-version upgrades: its row is widened.
        def widen(fields):
            if len(fields) == 7 and fields[6].strip() == "WIX_UPGRADE_DETECTED":
                fields[4] = str(int(fields[4]) | VERSION_MAX_INCLUSIVE)
        edit_table(out, tmp, "Upgrade", widen)

        # wixl takes no component conditions: the Run key's component is
        # installed where AUTOSTART=1 (and, once installed, kept by repairs).
        # The program's component id is read on the way, for the search below.
        program = []

        def components(fields):
            if fields[0] == "c_autostart":
                fields[4] = AUTOSTART
            elif fields[0] == "c_klient_exe":
                program.append(fields[1])
        edit_table(out, tmp, "Component", components)

        # wixl writes a rollback action as an immediate one: it is made one
        # of the script's, run only when the install fails after it.
        def rollback(fields):
            if fields[0] == "FirewallAddRollback":
                fields[1] = str(int(fields[1]) | ROLLBACK)
        edit_table(out, tmp, "CustomAction", rollback)

        # The installed klient.exe's folder, found by its component, which
        # keeps its id from build to build (wixl makes it from its path).
        locator = os.path.join(tmp, "CompLocator.idt")
        with open(locator, "w") as f:
            # A directory (0) of a 64-bit component (0x10).
            f.write(f"Signature_\tComponentId\tType\ns72\ts38\tI2\nCompLocator\tSignature_\n"
                    f"OldProgram\t{program[0]}\t{0x10}\n")
        searches = subprocess.run(["msiinfo", "export", out, "AppSearch"], check=True, stdout=subprocess.PIPE,
                                  text=True).stdout.rstrip("\n") + "\nOLDFOLDER\tOldProgram\n"
        with open(os.path.join(tmp, "AppSearch.idt"), "w") as f:
            f.write(searches)
        subprocess.run(["msibuild", out, "-i", locator, "-i", os.path.join(tmp, "AppSearch.idt")], check=True)

        # wixl lists every file as unversioned, and by Windows Installer's
        # rules a versioned file already on disk (a portable copy, a
        # leftover) then wins over the package's: each file's own version
        # and languages go into the File table.
        sources = {}
        directory_xml(os.path.abspath(deploy), sources=sources)

        def versions(fields):
            if len(fields) == 8 and (found := pe_version(sources[fields[0]])):
                fields[4], fields[5] = found
        edit_table(out, tmp, "File", versions)

        # The summary's language is the product's: wixl writes 1033 whatever
        # the Package says. Subject, author and package code stay.
        summary = subprocess.run(["msiinfo", "suminfo", out], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout
        code = re.search(r"^Revision number \(UUID\): (\{[0-9A-Fa-f-]+\})", summary, re.MULTILINE).group(1)
        subprocess.run(["msibuild", out, "-s", package["summary"], package["vendor"], f"x64;{LANGUAGE}", code],
                       check=True)


if __name__ == "__main__":
    main()
