#!/bin/sh
# Retakes the README's screenshots from the real program (needs root).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
command -v import >/dev/null 2>&1 || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends imagemagick
}
scripts/build.sh
exec python3 scripts/screenshots.py
