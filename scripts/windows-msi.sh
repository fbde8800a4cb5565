#!/bin/sh
# Builds klient.msi, the Windows installer, into build-win/: the Windows
# station first (scripts/windows-build.sh, which builds Qt for Windows once),
# then the package with Debian's wixl.
set -eu
cd "$(dirname "$0")/.."
scripts/windows-build.sh  # installs wixl with the rest of the Windows tools
python3 scripts/windows_msi.py build-win/deploy build-win/klient-package.json build-win/klient.msi
python3 scripts/windows_sign.py build-win/klient.msi
echo "The installer: build-win/klient.msi"
