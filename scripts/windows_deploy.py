#!/usr/bin/env python3
"""Gathers what klient.exe needs to run on Windows into one folder: the
program, the Qt plugins it loads (the platform plugin, the native style),
and every DLL that these import, found from their own import tables, down
to the system's own DLLs, which are left out; stripped.

    windows_deploy.py EXE QT_PREFIX OUT [--list]

--list prints the files (relative to OUT) instead of copying them.
"""

import os
import re
import shutil
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"
STRIP = "x86_64-w64-mingw32-strip"
# The plugins Qt loads at run time rather than through an import table.
PLUGINS = ["platforms/qwindows.dll", "styles/qwindowsvistastyle.dll"]
# Where the compiler's runtime DLLs are.
RUNTIME_DIRS = ["/usr/lib/gcc/x86_64-w64-mingw32/12-posix", "/usr/x86_64-w64-mingw32/lib"]


def imports(path):
    out = subprocess.run([OBJDUMP, "-p", path], check=True, stdout=subprocess.PIPE, text=True).stdout
    return re.findall(r"DLL Name: (\S+)", out)


def files(exe, qt):
    """(source, relative destination) of everything to ship, the program first."""
    search = [os.path.join(qt, "bin"), *RUNTIME_DIRS]
    chosen = [(exe, os.path.basename(exe))] + [(os.path.join(qt, "plugins", p), p) for p in PLUGINS]
    seen = {os.path.basename(exe).lower()}
    todo = [source for source, _ in chosen]
    while todo:
        for name in imports(todo.pop()):
            if name.lower() in seen:
                continue
            seen.add(name.lower())
            found = next((os.path.join(d, name) for d in search if os.path.exists(os.path.join(d, name))), None)
            if found:  # none: one of Windows' own
                chosen.append((found, name))
                todo.append(found)
    return chosen


def main():
    exe, qt, out = sys.argv[1:4]
    chosen = files(exe, qt)
    if "--list" in sys.argv[4:]:
        for _, relative in chosen:
            print(relative)
        return
    if os.path.isdir(out):
        shutil.rmtree(out)
    for source, relative in chosen:
        target = os.path.join(out, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)
        # What ships carries no debugging symbols: a third of the size.
        subprocess.run([STRIP, "--strip-unneeded", target], check=True)


if __name__ == "__main__":
    main()
