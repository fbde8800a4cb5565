#!/bin/sh
# Builds Qt 6.4.2 for 64-bit Windows once, from Debian's own qt6-base source
# package (its patches applied), with Debian's mingw-w64 compiler and
# Debian's Qt host tools of the same version, and installs it into a cache
# outside the clone that every later build on this machine reuses:
#   $KLIENT_WINDOWS_CACHE (default /var/cache/klient-windows)/qt-6.4.2-mingw
# Only what the station uses: Core, Gui, Widgets, Network, Test and the
# qwindows platform plugin; no D-Bus, OpenGL, SQL or ICU. The first run
# takes about 30 minutes on 2 cores; later runs return at once.
set -eu
cd "$(dirname "$0")/.."
here=$PWD
cache=${KLIENT_WINDOWS_CACHE:-/var/cache/klient-windows}
prefix="$cache/qt-6.4.2-mingw"
[ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ] && exit 0

as_root=""
[ "$(id -u)" -eq 0 ] || as_root=sudo

# The source package needs a deb-src entry, which a fresh machine lacks.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    $as_root sh -c 'cat > /etc/apt/sources.list.d/klient-deb-src.sources' <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $as_root apt-get update -qq
fi
scripts/deps.sh windows

$as_root mkdir -p "$cache"
work="$cache/build"
$as_root rm -rf "$work"
$as_root mkdir -p "$work"
$as_root chown "$(id -u):$(id -g)" "$cache" "$work"
cd "$work"
echo "Fetching Debian's qt6-base source (progress in $work/source.log)"
apt-get source -qq qt6-base=6.4.2+dfsg-10 >source.log 2>&1 || { tail -20 source.log; exit 1; }
source=$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -1)

echo "Configuring and building Qt for Windows (log in $work/qt.log)"
cmake -S "$source" -B qt -G Ninja >qt.log 2>&1 \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_directwrite3=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_icu=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_opengl_desktop=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_jpeg=OFF \
    || { tail -40 qt.log; exit 1; }
cmake --build qt --parallel "$(nproc)" >>qt.log 2>&1 || { tail -40 qt.log; exit 1; }
cmake --install qt >>qt.log 2>&1 || { tail -40 qt.log; exit 1; }
cd "$cache" && rm -rf "$work"
echo "Qt for Windows installed in $prefix"
