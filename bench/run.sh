#!/bin/sh
# Installs what is missing, builds for speed, and prints the benchmark table.
# Needs root: the stations run in network namespaces.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
for p in valgrind libbenchmark-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKLIENT_BUILD_BENCH=ON -DKLIENT_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)" >&2
exec python3 bench/run.py "$@"
