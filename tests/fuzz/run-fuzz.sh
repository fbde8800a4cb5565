#!/bin/sh
# A bounded fuzz run from the committed seeds. New inputs go to a scratch
# folder; a finding is left in the build folder and fails the test.
set -u
fuzzer=$1 seeds=$2 seconds=$3 max_len=$4
shift 4  # the rest goes to the fuzzer as it is
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
# No session bus: notifications of fuzzed messages go nowhere, and nothing is started.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/klient-fuzz
export LSAN_OPTIONS="suppressions=$here/../lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# What grows over a long run is AddressSanitizer's own bookkeeping: freed
# memory held back to catch late uses, and a stack for every allocation
# site. The first is bounded here; the second stays for the reports.
export ASAN_OPTIONS="quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
cd "$(dirname "$fuzzer")" || exit 1
"$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" -rss_limit_mb=4096 -print_final_stats=1 "$@" \
    -artifact_prefix="$PWD/finding-$(basename "$fuzzer")-" "$work" "$seeds" >"$work.log" 2>&1
status=$?
# Progress lines, new-coverage notes and the suggested dictionary are noise
# here; the statistics, warnings and any crash report stay.
sed -e '/^###### Recommended dictionary/,/^###### End of recommended dictionary/d' "$work.log" |
    grep -vE '^#[0-9]+.*(NEW|REDUCE|pulse)|^[[:space:]]+NEW_FUNC'
rm -f "$work.log"
for f in "$PWD"/finding-"$(basename "$fuzzer")"-*; do
    [ -e "$f" ] || continue
    echo "FINDING: $f"
    status=1
done
exit $status
