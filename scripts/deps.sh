#!/bin/sh
# Installs, from Debian's packages, whatever is missing of the build tools and
# of the extra groups named: tests, bench, screenshots.
#   scripts/deps.sh                 build only
#   scripts/deps.sh tests bench     build, test suite and benchmarks
set -eu

packages="cmake make g++ qt6-base-dev fonts-dejavu-core"
for group in "$@"; do
    case "$group" in
    tests) packages="$packages xvfb xauth xdotool xclip x11-utils openbox imagemagick iproute2 util-linux python3
                    clang libclang-rt-14-dev dpkg-dev desktop-file-utils appstream lintian man-db groff-base
                    dbus-daemon dbus-bin at-spi2-core python3-pyatspi" ;;
    bench) packages="$packages valgrind libbenchmark-dev" ;;
    screenshots) packages="$packages imagemagick openbox" ;;
    *) echo "deps.sh: unknown group '$group' (tests, bench, screenshots)" >&2; exit 2 ;;
    esac
done

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "Missing packages:$missing; install them as root." >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update -qq
# shellcheck disable=SC2086
$as_root apt-get install -y -qq --no-install-recommends $missing
