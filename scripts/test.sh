#!/usr/bin/env bash
# make test: set-up, build of every preset, then every CTest suite (the Windows one under Wine and a
# virtual display). Ends with the tests that failed, if any, and one line that adds up all suites.
#
# A suite spends much of its time waiting (on Wine, on timeouts, on programs it starts), so each one's
# main part starts as soon as its build is done, and the builds still to come run beside it at a lower
# priority, soaking up that time. Linux builds first (the Windows suite's clan cases use its clan
# service); the native suites run one after another, never two at once; the Windows suite beside them.
# Tests labelled `alone` (real time measured: audio in step) and `e2e` (whole products) run last, one
# preset at a time, with nothing beside them.
#
# A test that fails is run once more on its own. One that passes then is counted as passed and named
# under "Passed only when run again", so an unsteady test is seen without failing the whole run.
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

results=build/test-results
rm -rf "$results"
mkdir -p "$results"

# No suite runs the bench_* programs, so the test run does not build them (make bench turns them back on).
build() {
  echo "== build $1"
  cmake --preset "$1" -DVESKAR_BENCH=OFF >"build/configure-$1.log" 2>&1 || { cat "build/configure-$1.log"; exit 1; }
  ${2:+nice -n "$2"} cmake --build --preset "$1" -j "$jobs" || exit 1
  step_done "build $1"
}

# run_suite PRESET PART CTEST-ARGS...: one ctest run, its output in build/test-PRESET-PART.log, then the
# failed tests once more. Writes "total failed" and the names of the tests that failed (and of those that
# passed only the second time) under build/test-results.
run_suite() {
  local preset=$1 part=$2 started=$SECONDS
  shift 2
  local log="build/test-$preset-$part.log" out="$results/$preset-$part"
  # The virtual display is the Windows suite's; the native suites that need a display start their own,
  # and the native program must not open its window on Wine's screen in the middle of its screenshots.
  local display_env=()
  [ "$preset" = windows ] || display_env=(env -u DISPLAY -u WAYLAND_DISPLAY)
  "${display_env[@]}" ctest --preset "$preset" -j "$jobs" "$@" >"$log" 2>&1
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    # No tests of this part in this preset is not a failure; anything else that ended ctest early is.
    if grep -q 'No tests were found' "$log"; then
      echo "0 0" >"$out.count"
    else
      echo "0 1" >"$out.count"
      echo "$preset: ctest ended without a summary (see $log)" >"$out.failed"
    fi
    echo $((SECONDS - started)) >"$out.seconds"
    return
  fi
  local total bad
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  if [ "$bad" -gt 0 ]; then
    local first
    first=$(failed_names "$log")
    "${display_env[@]}" ctest --preset "$preset" -j "$jobs" --rerun-failed >>"$log.again" 2>&1
    local still
    still=$(failed_names "$log.again")
    bad=$(grep -c . <<<"$still")
    comm -23 <(sort <<<"$first") <(sort <<<"$still") | sed "s/^/$preset: /" >"$out.flaky"
    [ -n "$still" ] && sed "s/^/$preset: /" <<<"$still" >"$out.failed"
    cat "$log.again" >>"$log"
    rm -f "$log.again"
  fi
  echo "$total $bad" >"$out.count"
  echo $((SECONDS - started)) >"$out.seconds"
}

# The names under ctest's "The following tests FAILED:" (lines like "  12 - Suite.Case (Failed)").
failed_names() {
  sed -n '/The following tests FAILED:/,/^$/p' "$1" | sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p'
}

# A suite's log and its own duration (it may have run beside other steps).
show() {
  echo "== test $1 ($2)"
  cat "build/test-$1-$2.log"
  echo "-- test $1 ($2): $(cat "$results/$1-$2.seconds" 2>/dev/null || echo '?') s"
  step_started=$SECONDS
}

native=()
for preset in "${presets[@]}"; do
  [ "$preset" = windows ] || native+=("$preset")
done
order=()
[[ " ${presets[*]} " == *" linux "* ]] && order+=(linux)
[[ " ${presets[*]} " == *" windows "* ]] && order+=(windows)
for preset in "${native[@]}"; do
  [ "$preset" = linux ] || order+=("$preset")
done

# The main parts running in the background: the Windows suite, and the chain of native suites (each
# starts when its build is done and the native suite before it has ended).
windows_pid=
native_pid=
wine_up=0
source scripts/wine-env.sh
# A build that fails ends the run: the suites already started end with it.
stop_background() {
  local pid
  for pid in $windows_pid $native_pid; do pkill -P "$pid"; done
  [ "$wine_up" -eq 0 ] || wine_env_down
}
trap stop_background EXIT
after_native() {
  local before=$1 preset=$2
  while [ -n "$before" ] && kill -0 "$before" 2>/dev/null; do sleep 1; done
  run_suite "$preset" main -LE 'alone|e2e'
}

built=0
for preset in "${order[@]}"; do
  # The first build has the machine to itself; the later ones yield to the suites already running.
  if [ "$built" -eq 0 ]; then build "$preset"; else build "$preset" 10; fi
  built=$((built + 1))
  if [ "$preset" = windows ]; then
    wine_env_up
    wine_up=1
    run_suite windows main -LE 'alone|e2e' &
    windows_pid=$!
  else
    after_native "$native_pid" "$preset" &
    native_pid=$!
  fi
done

# The formatting of the tracked sources, reported as a step of its own and counted as one check.
echo "== format"
if scripts/check-format.sh; then
  echo "1 0" >"$results/format.count"
else
  echo "1 1" >"$results/format.count"
  echo "format: scripts/check-format.sh" >"$results/format.failed"
fi

[ -n "$native_pid" ] && wait "$native_pid"
for preset in "${native[@]}"; do
  show "$preset" main
done
if [ -n "$windows_pid" ]; then
  wait "$windows_pid"
  show windows main
fi
windows_pid=
native_pid=
for preset in "${presets[@]}"; do
  run_suite "$preset" alone -L 'alone|e2e'
  show "$preset" alone
done

passed=0
failed=0
for count in "$results"/*.count; do
  read -r total bad <"$count"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done

echo
if compgen -G "$results/*.flaky" >/dev/null && [ -n "$(cat "$results"/*.flaky)" ]; then
  echo "Passed only when run again:"
  cat "$results"/*.flaky | sed 's/^/  /'
fi
if [ "$failed" -gt 0 ]; then
  echo "Failed:"
  cat "$results"/*.failed 2>/dev/null | sed 's/^/  /'
fi
echo "Suites: format ${presets[*]}"
echo "Total: $passed passed, $failed failed, in $((SECONDS / 60)) min $((SECONDS % 60)) s"
[ "$failed" -eq 0 ]
