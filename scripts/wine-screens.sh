#!/usr/bin/env bash
# Runs test cases of a Windows test program on screens other than the test display: each screen is a
# virtual display of its own size, served by a Wine server of its own (the prefix build/wine-screens,
# made on first use) with its own DPI, so that neither the size nor the DPI reaches the tests that run
# meanwhile on the shared display. The cases learn the screen they were given from VESKAR_SCREEN
# ("<width>x<height>@<dpi>").
#
#   wine-screens.sh <program.exe> <gtest filter> <width>x<height>@<dpi>...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$1 filter=$2
shift 2
export WINEPREFIX="$root/build/wine-screens"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=
}
trap cleanup EXIT

status=0
for screen in "$@"; do
  size=${screen%@*} dpi=${screen#*@}
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do [ -s "$fd_file" ] && break; sleep 0.1; done
  [ -s "$fd_file" ] || { echo "wine-screens: no virtual display for $screen" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$fd_file")"
  rm -f "$fd_file"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-screens: creating the prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # The DPI is read by each program as it starts.
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  echo "== $screen"
  VESKAR_SCREEN=$screen "$root/scripts/wine-run" --again-if-silent "$program" --gtest_filter="$filter" || status=1
  cleanup
done
exit $status
