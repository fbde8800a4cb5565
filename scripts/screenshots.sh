#!/bin/sh
# Retakes the README's screenshots from the real program (needs root).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh tests screenshots
scripts/build.sh
PYTHONPATH="$PWD/tests" exec python3 scripts/screenshots.py
