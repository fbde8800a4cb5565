#!/bin/sh
# Installs, from Debian's packages, whatever is missing of the build tools and
# of the extra groups named: tests, bench, screenshots, windows.
#   scripts/deps.sh                 build only
#   scripts/deps.sh tests bench     build, test suite and benchmarks
# apt's own progress goes to a log file; its tail is shown when it fails.
set -eu

packages="cmake make g++ pkg-config qt6-base-dev libxcb1-dev fonts-dejavu-core"
for group in "$@"; do
    case "$group" in
    tests) packages="$packages xvfb xauth xdotool xclip x11-utils openbox imagemagick iproute2 util-linux python3
                    clang libclang-rt-14-dev dpkg-dev desktop-file-utils appstream lintian man-db groff-base
                    dbus-daemon dbus-bin at-spi2-core iptables python3-pyatspi mutter xwayland qt6-wayland ufw firewalld" ;;
    bench) packages="$packages valgrind libbenchmark-dev" ;;
    screenshots) packages="$packages imagemagick openbox" ;;
    windows) packages="$packages g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 qt6-base-dev-tools ninja-build dpkg-dev perl python3 wine64 wine fonts-wine wixl msitools osslsigncode openssl" ;;
    *) echo "deps.sh: unknown group '$group' (tests, bench, screenshots, windows)" >&2; exit 2 ;;
    esac
done

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "Missing packages:$missing; install them as root." >&2
    exit 1
fi
log="${TMPDIR:-/tmp}/klient-deps.log"
echo "Installing from Debian's packages (progress in $log):$missing"
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086
if ! { $as_root apt-get update -qq && $as_root apt-get install -y -qq --no-install-recommends $missing; } >"$log" 2>&1; then
    echo "Installing failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
fi
