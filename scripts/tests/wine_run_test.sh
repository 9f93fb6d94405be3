#!/usr/bin/env bash
# The tests' Wine runner against a stand-in `wine`: a run that ended with status 1 and wrote nothing
# is started once more (and says so); every other ending is passed back after one start.
set -u
runner=$(cd "$(dirname "$0")/.." && pwd)/wine-run
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/wine" <<'STANDIN'
#!/bin/sh
n=$(($(cat "$STARTS" 2>/dev/null || echo 0) + 1))
echo "$n" >"$STARTS"
case "$MODE" in
  silent-once) [ "$n" -eq 1 ] && exit 1; echo "ran $*"; exit 0 ;;
  silent-always) exit 1 ;;
  fails-loudly) echo "no such file" >&2; exit 1 ;;
  prints-then-fails) echo "[  FAILED  ] one"; exit 1 ;;
  other-status) exit 3 ;;
  leaves-a-child) (sleep 3; echo late) & exit 1 ;;
esac
STANDIN
chmod +x "$work/wine"

failures=0
# mode | expected status | expected starts | expected standard output | a retry note expected
while IFS='|' read -r mode status starts out note; do
  rm -f "$work/starts"
  begin=$SECONDS
  got_out=$(PATH="$work:$PATH" MODE=$mode STARTS="$work/starts" "$runner" --again-if-silent prog.exe a 'b c' 2>"$work/err")
  got_status=$?
  got_starts=$(cat "$work/starts")
  got_note=no
  grep -q "starting it once more" "$work/err" && got_note=yes
  if [ "$got_status" != "$status" ] || [ "$got_starts" != "$starts" ] || [ "$got_out" != "$out" ] ||
     [ "$got_note" != "$note" ] || [ $((SECONDS - begin)) -gt 4 ]; then
    echo "FAILED: $mode: status $got_status, $got_starts start(s), output [$got_out], note $got_note," \
         "$((SECONDS - begin)) s"
    failures=$((failures + 1))
  fi
done <<'CASES'
silent-once|0|2|ran prog.exe a b c|yes
silent-always|1|2||yes
fails-loudly|1|1||no
prints-then-fails|1|1|[  FAILED  ] one|no
other-status|3|1||no
leaves-a-child|1|1|late|no
CASES

# Without the option the stand-in replaces the runner: one start, its status, no copy in between.
rm -f "$work/starts"
PATH="$work:$PATH" MODE=silent-always STARTS="$work/starts" "$runner" prog.exe
[ $? -eq 1 ] && [ "$(cat "$work/starts")" = 1 ] || { echo "FAILED: plain run"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
