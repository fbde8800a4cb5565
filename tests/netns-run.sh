#!/bin/sh
# Runs one test binary in a network namespace of its own: loopback up, plus
# a LAN interface (a bridge with no ports) and a default route, so that
# broadcasts have a way out that leads nowhere. Nothing the test sends can
# leave the machine.
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root to build a network namespace for this test (CI runs as root)"
    exit 77
fi
exec unshare --net --uts -- sh -c '
    set -e
    hostname klient-test
    ip link set lo up
    ip link add lan0 type bridge
    ip addr add 10.99.0.1/24 dev lan0
    ip link set lan0 up
    ip route add default dev lan0
    exec "$@"' sh "$@"
