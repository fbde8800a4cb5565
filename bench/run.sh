#!/bin/sh
# Installs what is missing, builds for speed (for Linux and for Windows),
# and prints the benchmark table.
# Needs root: the stations run in network namespaces.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh tests bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKLIENT_BUILD_BENCH=ON -DKLIENT_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)" >&2
# klient.exe and the bare window for Windows, for the row under Wine.
scripts/windows-build.sh >&2
PYTHONPATH="$PWD/tests" exec python3 bench/run.py "$@"
