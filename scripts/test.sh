#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: the
# in-process tests under AddressSanitizer and UndefinedBehaviorSanitizer, a
# bounded fuzz run, the Windows build with its suites under Wine, then every
# test, end-to-end ones included (klient.exe's among them), on the ordinary
# build.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/deps.sh tests

echo "== sanitizers: in-process tests built with ASan and UBSan"
cmake -S . -B build-asan -DKLIENT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan --parallel "$jobs"
ctest --test-dir build-asan --output-on-failure --parallel "$jobs" -L inprocess

echo "== fuzzing: bounded runs of the datagram handling, of datagram sequences and of what the LAN says of names"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKLIENT_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --parallel "$jobs"
ctest --test-dir build-fuzz --output-on-failure --verbose --parallel 2

echo "== Windows: Qt for Windows (built once into the cache), klient.exe and klient.msi, and the suites that run under Wine"
scripts/windows-msi.sh
ctest --test-dir build-win --output-on-failure --parallel "$jobs"
# The end-to-end tests run them beside the Linux station.
export KLIENT_WINDOWS_BINARY="$PWD/build-win/deploy/klient.exe" KLIENT_WINDOWS_MSI="$PWD/build-win/klient.msi"

echo "== the whole suite on the ordinary build"
scripts/build.sh
# set -e ends the group at a failing ctest: its status is kept by hand.
{ status=0; ctest --test-dir build --output-on-failure --parallel "$jobs" || status=$?; echo "$status" > build/ctest-status; } | tee build/ctest.log

echo "== figures the tests measured"
grep -ho 'figure: .*' build/Testing/Temporary/LastTest.log build-asan/Testing/Temporary/LastTest.log || true
grep -h 'stat::' build-fuzz/Testing/Temporary/LastTest.log || true

# ctest's own verdict closes the output.
echo "== summary"
grep -E 'tests passed|tests failed out of|^The following tests|^[[:space:]]+[0-9]+ - ' build/ctest.log || true
exit "$(cat build/ctest-status)"
