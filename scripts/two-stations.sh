#!/bin/sh
# Builds, then starts two stations that can find each other, in network
# namespaces on this machine only. Needs root and your DISPLAY: sudo -E.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh tests
scripts/build.sh
PYTHONPATH="$PWD/tests" exec python3 scripts/two_stations.py
