#!/usr/bin/env bash
# make test: set-up, build of every preset, then every CTest suite (the Windows one under Wine and a
# virtual display). Ends with one line that adds up all suites.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Each step says how long it took, so a slow machine's run shows where its time went.
step_started=$SECONDS
step_done() { echo "-- $1: $((SECONDS - step_started)) s"; step_started=$SECONDS; }

scripts/bootstrap.sh || exit 1
step_done "set-up"

presets=(${VESKAR_PRESETS:-linux linux-asan linux-tsan windows})
jobs=$(nproc)

for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >"build/configure-$preset.log" 2>&1 || { cat "build/configure-$preset.log"; exit 1; }
  cmake --build --preset "$preset" -j "$jobs" || exit 1
  step_done "build $preset"
done

source scripts/wine-env.sh
wine_env_up
trap wine_env_down EXIT

passed=0
failed=0
status=0

# The formatting of the tracked sources, reported as a step of its own and counted as one check.
echo "== format"
if scripts/check-format.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi

for preset in "${presets[@]}"; do
  echo "== test $preset"
  log="build/test-$preset.log"
  # The virtual display is the Windows suite's; the native suites that need a display start their own,
  # and the native program must not open its window on Wine's screen in the middle of its screenshots.
  display_env=()
  [ "$preset" = windows ] || display_env=(env -u DISPLAY -u WAYLAND_DISPLAY)
  "${display_env[@]}" ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    status=1
  fi
  step_done "test $preset"
done

echo
echo "Suites: format ${presets[*]}"
echo "Total: $passed passed, $failed failed, in $((SECONDS / 60)) min $((SECONDS % 60)) s"
exit $status
