#!/bin/sh
# Runs a Windows program of the build under Wine, with Qt's DLLs and the
# compiler's runtime found where they were built, and exits with its status.
#   wine-run.sh PROGRAM.exe ARGS...   run it
#   wine-run.sh --prefix-only          make the prefix and start its server
#   wine-run.sh --end                  end the prefix's server
# KLIENT_WINEPREFIX and KLIENT_QT_WINDOWS say where the prefix and Qt are.
set -eu
export WINEPREFIX="$KLIENT_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
qt="$KLIENT_QT_WINDOWS"
export WINEPATH="Z:$qt/bin;Z:/usr/lib/gcc/x86_64-w64-mingw32/12-posix;Z:/usr/x86_64-w64-mingw32/lib"
export QT_PLUGIN_PATH="Z:$qt/plugins"

case "${1:-}" in
--end)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    exit 0 ;;
--prefix-only)
    # A server that stays while the suites run spares each its start, and
    # Wine's own services, started here, hold none of a test's output open.
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1 || true  # one may be running already
    wineboot -i </dev/null >/dev/null 2>&1
    exit 0 ;;
esac
exec wine "$@"
