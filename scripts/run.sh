#!/bin/sh
# Installs what is missing, builds, and starts a station.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
exec build/klient
