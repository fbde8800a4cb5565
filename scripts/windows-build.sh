#!/bin/sh
# Builds the Windows station, klient.exe, with its tests, ready to run:
# installs the mingw-w64 compiler and Wine if missing, builds Qt for
# Windows once into the cache (scripts/windows-qt.sh: about 30 minutes on
# 2 cores the first time, at once afterwards), cross-builds into
# build-win/, and gathers the program with exactly the DLLs and plugins it
# needs into build-win/deploy/, which runs on Windows as it is.
set -eu
cd "$(dirname "$0")/.."
cache=${KLIENT_WINDOWS_CACHE:-/var/cache/klient-windows}
qt="$cache/qt-6.4.2-mingw"

scripts/windows-qt.sh
scripts/deps.sh windows
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$multiarch/cmake" \
    -DKLIENT_QT_WINDOWS="$qt" -DKLIENT_BUILD_TESTS=ON
cmake --build build-win --parallel "$(nproc)"
python3 scripts/windows_deploy.py build-win/klient.exe "$qt" build-win/deploy
# Signed before anything packages them, when a certificate is given
# (scripts/windows_sign.py says how); said once when not.
find build-win/deploy -type f \( -name '*.exe' -o -name '*.dll' \) | sort | xargs python3 scripts/windows_sign.py --say-unsigned
# The benchmark's floor under Wine, apart from what the installer takes.
python3 scripts/windows_deploy.py build-win/bare_window.exe "$qt" build-win/bench-floor
cp build-win/floor_responder.exe build-win/bench-floor/
echo "klient.exe with what it needs: build-win/deploy/"
