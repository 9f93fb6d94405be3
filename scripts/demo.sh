#!/usr/bin/env bash
# make demo (for now): the plugin inside mumble-sim, Mumble's stand-in, playing a busy raid evening for
# about 15 s, with a client on the state pipe printing every snapshot it receives; then the same under
# Wine with the Windows build when that build exists.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/bootstrap.sh

echo "== build linux"
cmake --preset linux >build/configure-linux.log 2>&1 || { cat build/configure-linux.log; exit 1; }
# Only what the demo runs, so a half-finished part elsewhere in the tree cannot stop it.
cmake --build --preset linux --target mumble-sim VeskarPlugin

# A runtime folder of the demo's own, so its pipes meet no other session's.
runtime=$(mktemp -d /tmp/veskar-demo-XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT

echo "== Linux: libVeskarPlugin.so in mumble-sim, raid scenario, snapshots as a client receives them"
XDG_RUNTIME_DIR="$runtime" build/linux/bin/mumble-sim --plugin "$root/build/linux/bin/libVeskarPlugin.so" \
  --scenario raid --duration 15 --print-snapshots

win_sim=build/windows/bin/mumble-sim.exe
win_plugin=build/windows/bin/VeskarPlugin.dll
if [ -f "$win_sim" ] && [ -f "$win_plugin" ]; then
  echo "== Windows build under Wine: VeskarPlugin.dll in mumble-sim.exe, raid scenario (5 s)"
  set +e  # the Wine helpers probe with commands that may fail (a wineserver already running)
  source scripts/wine-env.sh
  wine_env_up
  trap 'wine_env_down; rm -rf "$runtime"' EXIT
  scripts/wine-run "$win_sim" --plugin "Z:$root/$win_plugin" --scenario raid --duration 5 --print-snapshots |
    tr -d '\r'
fi
