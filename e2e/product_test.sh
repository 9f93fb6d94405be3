#!/usr/bin/env bash
# The product end to end under Wine, as a user gets it: a silent install, the installed launcher, the
# overlay putting the plugin into Mumble's folder and switching it on, mumble-sim (Mumble's stand-in)
# loading that installed plugin, talk shown within moments, a mute from the person's card reaching
# Mumble, the overlay ending after its launcher, a second start that writes nothing, and an uninstall
# that leaves nothing behind.
#   product_test.sh <bin folder of the Windows build> <work folder>
# Uses a Wine prefix and a virtual display of its own (in the work folder), so no other test's windows
# cover the pixels it reads and nothing of another test's profile is seen.
set -uo pipefail
bin=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../scripts/wine-env.sh
source "$here/../scripts/wine-env.sh"
wine_env_own "$work"

shots="$work/screenshots"
rm -rf "$shots" && mkdir -p "$shots"
status=0
sim_pid=
launcher_pid=

ok() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*"
  status=1
}
die() {
  echo "FAILED: $*"
  exit 1
}
cleanup() {
  exec 9>&- 2>/dev/null
  wine_env_down  # ends every process of this prefix, then the display
  [ -n "$sim_pid" ] && wait "$sim_pid" 2>/dev/null
  [ -n "$launcher_pid" ] && wait "$launcher_pid" 2>/dev/null
  exit $status
}
trap cleanup EXIT

drv() { wine "$bin/veskar-e2e-driver.exe" "$@" 2>/dev/null | tr -d '\r'; }
winenv() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
shot() { xwd -root -display "$DISPLAY" | convert xwd:- png:"$shots/$1.png"; }
# poll <seconds> <command...>: true as soon as the command succeeds
poll() {
  local end=$((SECONDS + $1))
  shift
  while [ $SECONDS -lt $end ]; do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}
field() { sed -n "s/.*$1=\([-0-9,]*\).*/\1/p" <<<"$2"; }
# stable_shot <name> <l,t,r,b>: the screen inside the rectangle once two captures in a row agree
stable_shot() {
  local l t r b prev="$shots/.$1.prev.png" i
  IFS=, read -r l t r b <<<"$2"
  for i in $(seq 30); do
    xwd -root -display "$DISPLAY" | convert xwd:- -crop "$((r - l))x$((b - t))+$l+$t" +repage png:"$shots/$1.png"
    if [ -f "$prev" ] && [ "$(compare -metric AE "$shots/$1.png" "$prev" null: 2>&1)" = 0 ] &&
      [ "$(convert "$shots/$1.png" -format '%[fx:maxima.r+maxima.g+maxima.b>0.3]' info:)" = 1 ]; then
      rm -f "$prev"
      return 0
    fi
    cp "$shots/$1.png" "$prev"
    sleep 0.2
  done
  return 1
}
mtimes() { find "$temp_dir" -type f -printf '%P %T@ %s\n' | sort; }

appdata=$(winenv APPDATA)
temp=$(winenv TEMP)
install_win='C:\VeskarE2E'
install_dir=$(unix_path "$install_win")
mumble_dir=$(unix_path "$appdata\\Mumble\\Mumble")
temp_dir=$(unix_path "$temp\\Veskar")
[ -n "$mumble_dir" ] && [ -n "$temp_dir" ] && [ -n "$install_dir" ] || die "cannot find the prefix's folders"

# A clean profile: nothing of an earlier run.
rm -rf "$install_dir" "$mumble_dir" "$temp_dir" "$(unix_path 'C:\e2e')"
wine reg delete 'HKCU\Software\Veskar' /f >/dev/null 2>&1
mkdir -p "$(unix_path 'C:\e2e')"
events_win='C:\e2e\events.log'
events=$(unix_path "$events_win")
cp "$here/session.timeline" "$(unix_path 'C:\e2e\session.timeline')"

echo "== install silently into $install_win"
installed() { [ -f "$install_dir/launcher.exe" ] && [ -f "$install_dir/plugin/VeskarPlugin.dll" ]; }
run_installer() {
  wine "$bin/VeskarInstaller.exe" /S "/D=$install_win" >"$work/install.log" 2>&1
  install_code=$?
}
run_installer
# On a loaded machine Wine's loader now and then ends a start with status 1 before the program runs (see
# scripts/wine-run); a silent install that left nothing is therefore run once more, as a user would, and
# saying so keeps a real fault in sight.
if ! installed; then
  echo "note: the first silent install left nothing (exit code $install_code: $(tail -c 300 "$work/install.log")); again"
  sleep 2
  run_installer
fi
installed || die "not installed (exit code $install_code: $(tail -c 300 "$work/install.log"))"
ok "installed"
# Mumble has run once: its folder and settings file exist. The overlay's debug log, for a failed run.
mkdir -p "$mumble_dir" "$install_dir/config"
echo '{}' >"$mumble_dir/mumble_settings.json"
touch "$install_dir/config/debug"

echo "== start the installed launcher"
wine "$install_dir/launcher.exe" >"$work/launcher.out" 2>&1 &
launcher_pid=$!
rect=$(field rect "$(drv window 60000)")
[ -n "$rect" ] || die "no overlay window after 60 s"
ok "overlay window shown at $rect"
[ -f "$temp_dir/assets/fonts/Inter-Regular.ttf" ] && [ -f "$temp_dir/assets/icon.ico" ] ||
  fail "payload not unpacked beside the program: $(cd "$temp_dir" && find . -type f)"

echo "== the overlay installs the plugin into Mumble's folder and switches it on"
plugin_win="$appdata\\Mumble\\Mumble\\Plugins\\VeskarPlugin.dll"
settings="$mumble_dir/mumble_settings.json"
enabled() {
  [ -f "$mumble_dir/Plugins/VeskarPlugin.dll" ] && grep -q '"enabled": true' "$settings" &&
    grep -q 'Mumble/Plugins/VeskarPlugin.dll"' "$settings"
}
poll 60 enabled || die "plugin not installed and switched on: $(ls "$mumble_dir" "$mumble_dir/Plugins" 2>&1; cat "$settings")"
cmp -s "$mumble_dir/Plugins/VeskarPlugin.dll" "$install_dir/plugin/VeskarPlugin.dll" ||
  fail "the plugin in Mumble's folder is not the installed one"
ok "plugin installed and its settings entry enabled"

echo "== mumble-sim loads the installed plugin"
fifo="$work/sim.in"
rm -f "$fifo" && mkfifo "$fifo"
exec 9<>"$fifo"  # held open both ways: the sim reads until the test closes it
wine "$bin/mumble-sim.exe" --plugin "$plugin_win" --scenario 'C:\e2e\session.timeline' --commands \
  --event-log "$events_win" <"$fifo" >"$work/sim.out" 2>&1 9>&- &
sim_pid=$!
top0=$(cut -d, -f2 <<<"$rect")
bottom0=$(cut -d, -f4 <<<"$rect")
# The channel line and three people replace the one waiting line.
rows_shown() {
  local r
  r=$(field rect "$(drv window 100)")
  [ -n "$r" ] && [ $(($(cut -d, -f4 <<<"$r") - $(cut -d, -f2 <<<"$r"))) -gt $((bottom0 - top0 + 60)) ]
}
poll 40 rows_shown || die "the overlay never listed the session: $(cat "$work/sim.out")"
grep -q "loaded Veskar" "$work/sim.out" || fail "sim did not report the plugin: $(cat "$work/sim.out")"
ok "the overlay lists the session"
rect=$(field rect "$(drv window 100)")
quiet=$(field count "$(drv count 00f0ff 40)")
[ "${quiet:-1}" = 0 ] || fail "talk colour shown before anyone talks ($quiet px)"

echo "== Ann starts talking"
drv watch 00f0ff 40 40 10000 >"$work/watch.out" 9>&- &
watch_pid=$!
sleep 0.5  # the watch is polling before the event
echo "talk Ann talking" >&9
wait $watch_pid
watch=$(cat "$work/watch.out")
shot talking
seen=$(field seen "$watch")
box=$(field box "$watch")
said=$(poll 5 grep -m1 ' talk Ann talking' "$events" | cut -d' ' -f1)
if [ -n "$seen" ] && [ -n "$said" ]; then
  latency=$((seen - said))
  echo "talk shown ${latency} ms after the sim's event ($(field frames "$watch") screen reads while waiting)"
  echo "figure: talk-to-screen latency ${latency} ms"
  [ $latency -lt 2000 ] && ok "talking shown within 2 s" || fail "talking shown only after $latency ms"
else
  die "talking never shown: $watch; $(cat "$events")"
fi
IFS=, read -r bl bt br bb <<<"$box"
[ $((bb - bt)) -le 48 ] || fail "more than one row in the talk colour: box $box"
ok "talk colour on one row ($box)"

echo "== edit mode, Ann's card, Mute"
drv hotkey 1 >/dev/null
edit_mode() {
  local r
  r=$(field rect "$(drv window 100)")
  [ "$(cut -d, -f2 <<<"$r")" != "$(cut -d, -f2 <<<"$rect")" ]
}
# The toolbar lifts the window; where the screen is too small above it, only its height changes.
poll 5 edit_mode || echo "note: the window did not move for the toolbar"
rect=$(field rect "$(drv window 100)")
IFS=, read -r wl wt wr wb <<<"$rect"
row_y=$(((bt + bb) / 2 - wt))
drv rclick $((bl - wl + 12)) "$row_y" >/dev/null
card_open() {
  local r
  r=$(field rect "$(drv window 100)")
  [ $(($(cut -d, -f3 <<<"$r") - $(cut -d, -f1 <<<"$r"))) -gt $((wr - wl + 200)) ]
}
if poll 5 card_open; then
  shot card
  rect=$(field rect "$(drv window 100)")
  IFS=, read -r cl ct cr cb <<<"$rect"
  # The card sits at the window's right edge (240 wide), its top 12 above the click, below the toolbar
  # band; "Mute" is the button at (12, 40) in it, 92 by 26.
  card_x=$((cr - cl - 240))
  card_y=$((row_y - 12))
  [ $card_y -lt 36 ] && card_y=36
  drv click $((card_x + 58)) $((card_y + 53)) >/dev/null
  if poll 5 grep -q 'requestLocalMute Ann 1 0' "$events"; then
    ok "the card's Mute reached mumble-sim as requestLocalMute(Ann, true)"
  else
    fail "no requestLocalMute for Ann: $(cat "$work/sim.out")"
  fi
  # The locally-muted mark (orange) on Ann's row in what the overlay now draws.
  marked() { [ "$(field count "$(drv count ff8c1a 40 "$cl" "$bt" $((cl + card_x)) "$bb")")" -gt 20 ] 2>/dev/null; }
  poll 5 marked && ok "Ann's row shows her as muted" || fail "no muted mark on Ann's row"
  shot muted
else
  fail "the person's card did not open"
fi

echo "== end the launcher: the overlay follows with code 1"
before=$(mtimes)
drv kill launcher.exe >/dev/null
exited=$(drv wait-exit Veskar.exe 30000)
wait "$launcher_pid" 2>/dev/null
launcher_pid=
code=$(field exit "$exited")
after_ms=$(field after_ms "$exited")
echo "figure: overlay exit ${after_ms:-?} ms after its launcher ended"
[ "$code" = 1 ] || fail "overlay exit: $exited"
[ -n "$after_ms" ] && [ "$after_ms" -ge 3000 ] && [ "$after_ms" -le 15000 ] &&
  ok "overlay ended with 1 after $after_ms ms" || fail "overlay ended after ${after_ms:-?} ms"

echo "== the plugin's snapshot carries the mute"
# With the overlay gone the state pipe is free: a client connecting now is sent what the plugin has.
echo "snapshot" >&9
if poll 15 grep -q ' snapshot {' "$events"; then
  ann=$(grep -m1 ' snapshot {' "$events" | grep -o '"name":"Ann"[^}]*')
  grep -q '"local_mute":true' <<<"$ann" && ok "the snapshot shows Ann locally muted" ||
    fail "the snapshot shows Ann as: ${ann:-missing}"
else
  fail "no snapshot: $(grep ' snapshot' "$events")"
fi

echo "== mumble-sim ends"
exec 9>&-
if poll 30 grep -q "mumble_shutdown took" "$work/sim.out"; then
  grep -q "no fault, no leak" "$work/sim.out" && ok "the plugin shut down with no fault and no leak" ||
    fail "sim reported: $(grep -E 'fault|leak' "$work/sim.out")"
  wait "$sim_pid" 2>/dev/null
else
  fail "sim did not end: $(cat "$work/sim.out")"
  drv kill mumble-sim.exe >/dev/null
fi
sim_pid=

echo "== a second start writes no file"
sleep 1.1  # a write now would carry a later modification time
wine "$install_dir/launcher.exe" >"$work/launcher2.out" 2>&1 &
launcher_pid=$!
[ -n "$(field rect "$(drv window 60000)")" ] || fail "no overlay window on the second start"
after=$(mtimes)
[ "$before" = "$after" ] && ok "second start wrote nothing ($(wc -l <<<"$after") files unchanged)" ||
  fail "files changed on the second start: $(diff <(echo "$before") <(echo "$after"))"
shown=$(field rect "$(drv window 1000)")
stable_shot with-fonts "$shown" || fail "the overlay's picture never settled"
drv kill launcher.exe >/dev/null
drv kill Veskar.exe >/dev/null
wait "$launcher_pid" 2>/dev/null
launcher_pid=

echo "== the window draws with the payload's fonts"
# The same waiting line drawn without the unpacked Inter files must look different: the window found
# and used them under the names it looks for.
mv "$temp_dir/assets/fonts" "$temp_dir/assets/fonts.away"
wine "$temp_dir/Veskar.exe" >/dev/null 2>&1 &
launcher_pid=$!
if [ -n "$(field rect "$(drv window 60000)")" ] && stable_shot without-fonts "$shown"; then
  differ=$(compare -metric AE "$shots/with-fonts.png" "$shots/without-fonts.png" null: 2>&1)
  [ "${differ%%.*}" -gt 100 ] 2>/dev/null && ok "Inter from assets\\fonts in use ($differ pixels differ without it)" ||
    fail "the text looks the same without the payload's fonts ($differ pixels differ)"
else
  fail "no overlay window without the fonts"
fi
drv kill Veskar.exe >/dev/null
wait "$launcher_pid" 2>/dev/null
launcher_pid=
mv "$temp_dir/assets/fonts.away" "$temp_dir/assets/fonts"

echo "== uninstall"
wine "$install_dir/uninstall.exe" /S >/dev/null 2>&1
gone() { [ ! -e "$install_dir" ]; }
poll 30 gone || fail "install folder left: $(find "$install_dir")"
[ ! -e "$temp_dir" ] || fail "unpacked files left: $(find "$temp_dir")"
[ ! -e "$mumble_dir/Plugins/VeskarPlugin.dll" ] || fail "plugin left in Mumble's folder"
wine reg query 'HKCU\Software\Veskar' >/dev/null 2>&1 && fail "registry key left"
[ -z "$(find "$WINEPREFIX/drive_c/users" -name 'Veskar.lnk' 2>/dev/null)" ] || fail "Start-menu entry left"
[ $status = 0 ] && ok "uninstall left nothing behind"
# Mumble's own files stay with Mumble: its settings (with the now dangling entry) and their backup.
echo "note: left in Mumble's folder: $(cd "$mumble_dir" && find . -type f | sort | tr '\n' ' ')"
echo "screenshots in $shots"
