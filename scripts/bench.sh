#!/usr/bin/env bash
# make bench: builds the native and the Windows presets and runs every bench_* program of both (the
# Windows ones under Wine). Prints the figures; these are measurements, not tests.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/bootstrap.sh || exit 1
for preset in linux windows; do
  # On again after make test, which builds without the benchmarks.
  cmake --preset "$preset" -DVESKAR_BENCH=ON >"build/configure-$preset.log" 2>&1 ||
    { cat "build/configure-$preset.log"; exit 1; }
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null || exit 1
done
source scripts/wine-env.sh
wine_env_up
trap wine_env_down EXIT
status=0
for b in build/linux/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b") (Linux, native)"
  "$b" || status=1
done
# The Windows clan bench runs against a Linux hub outside Wine (the same stand-in for the hub's page the
# Windows clan tests use); the bench finds it through the state file.
hub_state="$root/build/windows/bench_clan_hub.state"
python3 overlay/tests/clan/hub_control.py start build/linux/bin/veskar-hub "$hub_state" || exit 1
trap 'python3 overlay/tests/clan/hub_control.py stop "$hub_state"; wine_env_down' EXIT
export VESKAR_BENCH_HUB_STATE="Z:$hub_state"
for b in build/windows/bin/bench_*.exe; do
  [ -f "$b" ] || continue
  echo "== $(basename "$b") (Windows, under Wine)"
  # The shell's id stays the Wine process's (exec all the way down), so a bench can read its own smaps
  # from the host side and split its memory (Wine opens /proc/self in its server).
  sh -c 'VESKAR_HOST_PID=$$ exec scripts/wine-run "$0"' "$b" || status=1
done
exit $status
