#!/usr/bin/env bash
# make demo: the Windows product under Wine. mumble-sim plays Mumble with a busy raid evening (looped)
# and the built VeskarPlugin.dll inside it; launcher.exe unpacks and starts the overlay, which shows
# who is talking. With --linux (or where mingw-w64 or Wine is missing; --windows insists) the Linux
# product does the same beside the Linux mumble-sim (linux_demo below).
#   With a screen of your own (DISPLAY set and VESKAR_OWN_DISPLAY=0, or --live) the overlay stays up
#   until Ctrl+C. Otherwise it runs on a virtual display for VESKAR_DEMO_SECONDS (60) and saves a
#   screenshot every few seconds to build/demo/.
#   VESKAR_DEMO_STYLE=panel shows the panel look instead of the translucent pills.
#   The clan half (scripts/demo/clan.sh): a veskar-hub on loopback with a demo clan, the PC linked by the
#   overlay's own link before the overlay starts, then after the raid's screenshots the officer's pushes,
#   the raid channel's music queue with the music panel, and the clan tree panel where the build has it.
#   VESKAR_DEMO_DEBUG=1 turns on the overlay's debug log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

live=0
platform=${VESKAR_DEMO_PLATFORM:-}
for arg in "$@"; do
  case $arg in
    --live) live=1 ;;
    --linux) platform=linux ;;
    --windows) platform=windows ;;
    *) echo "usage: demo.sh [--live] [--linux|--windows]" >&2; exit 2 ;;
  esac
done
if [ -n "${DISPLAY:-}" ] && [ "${VESKAR_OWN_DISPLAY:-1}" = 0 ]; then live=1; fi
seconds=${VESKAR_DEMO_SECONDS:-60}
style=${VESKAR_DEMO_STYLE:-transparent}
say() { printf '\n\033[1m%s\033[0m\n' "$*"; }
# The clan half: the hub, the demo clan, the PC's link, the officer's pushes, the raid channel's music.
source "$root/scripts/demo/clan.sh"

scripts/bootstrap.sh

# The Windows product is the default where its cross build and Wine are at hand; without them the Linux one.
if [ -z "$platform" ]; then
  platform=windows
  if ! command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 || ! command -v wine >/dev/null 2>&1; then
    platform=linux
    echo "No mingw-w64 or Wine here: the Linux demo (--windows asks for the other)"
  fi
fi

# A game-like scene under the overlay, bright (sky and snow) or dark (night): the compositor lays the
# overlay's translucent pixels over it, so the screenshots show what a player sees over a game.
backdrop() {  # bright|dark
  local png=$out/backdrop-$1.png
  step="drawing the $1 backdrop"
  if [ "$1" = bright ]; then
    convert -size 1920x640 gradient:'#5a9eee'-'#dcecff' \( -size 1920x440 gradient:'#f7f9fc'-'#dbe5ee' \) \
      -append "$png" 2>>"$out/capture.log" || fail "the bright backdrop could not be drawn (see $out/capture.log)"
  else
    convert -size 1920x640 gradient:'#05070f'-'#1a2238' \( -size 1920x440 gradient:'#0d100c'-'#040504' \) \
      -append "$png" 2>>"$out/capture.log" || fail "the dark backdrop could not be drawn (see $out/capture.log)"
  fi
  local old=$backdrop_pid
  display -geometry 1920x1080+0+0 -title backdrop "$png" >>"$out/capture.log" 2>&1 &
  backdrop_pid=$!
  sleep 1
  kill -0 "$backdrop_pid" 2>/dev/null || fail "the $1 backdrop did not show (see $out/capture.log)"
  [ -n "$old" ] && kill "$old" 2>/dev/null
  return 0
}

# What both products' runs share; each sets the hands the run needs on its overlay (overlay_rect,
# ui_edit, ui_rclick and those scripts/demo/clan.sh names), and end_display with display_name.

# Only what the demo runs, so a half-finished part elsewhere in the tree cannot stop it.
build_product() {  # <preset> <build folder> <target>...
  local preset=$1 dir=$2
  shift 2
  mkdir -p build
  cmake --preset "$preset" -B "$dir" -DVESKAR_PAYLOAD_MAIN_TARGET=Veskar >build/configure-demo.log 2>&1 ||
    { cat build/configure-demo.log; exit 1; }
  cmake --build "$dir" --target "$@"
}

# Below the top-left corner, where Wine's notification area sits; the clicks count rows from there.
overlay_y=90
# A fresh build/demo with the overlay's install folder: where it keeps its settings and finds the plugin
# it would install into Mumble. The demo's Mumble is mumble-sim, which loads the built plugin straight
# from the build.
make_install() {  # <built plugin>
  out=$root/build/demo
  rm -rf "$out"
  mkdir -p "$out/install/plugin" "$out/install/config"
  cp "$1" "$out/install/plugin/"
  printf '{"x": 60, "y": %d, "overlay_style": "%s"}\n' "$overlay_y" "$style" >"$out/install/config/overlay_config.json"
  [ -n "${VESKAR_DEMO_DEBUG:-}" ] && : >"$out/install/config/debug"
  clan_make_tracks
}

sim_pid= launcher_pid= xvfb_pid= wm_pid= comp_pid= backdrop_pid=
# Ends every process whatever happened, then exits with the demo's own status: a step that failed (a
# capture, a program that died, a card that did not open) makes `make demo` fail with the step named.
finish() {
  local status=$1
  trap - EXIT INT TERM
  set +e  # a process already gone is no reason to leave the others running
  say "Ending: mumble-sim, the launcher and the overlay, veskar-hub, then $display_name"
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  # The launcher's child, the overlay, ends with it (it watches the launcher).
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  clan_stop_hub
  end_display
  wait 2>/dev/null
  if [ "$status" -ne 0 ]; then
    printf '\n\033[1;31mmake demo FAILED while %s (status %d)\033[0m\n' "$step" "$status" >&2
    printf 'Logs: %s/sim.log, %s/launcher.log, %s/hub.log\n' "$out" "$out" "$out" >&2
  fi
  exit "$status"
}
finish_on_exit() {
  trap 'finish $?' EXIT
  # Ctrl+C is how a live demo is meant to end; on the virtual display it cuts the run short.
  if [ $live = 1 ]; then trap 'finish 0' INT TERM; else trap 'finish 130' INT TERM; fi
}
fail() {
  echo "  $*" >&2
  exit 1
}

# On the virtual display a window manager and a compositor, as on a desktop: the overlay's translucent
# pixels are then laid over the game-like backdrop below it, and the screenshots show that.
start_desktop() {
  step="starting the window manager and the compositor"
  openbox --sm-disable >"$out/wm.log" 2>&1 &
  wm_pid=$!
  sleep 1  # the compositor after the window manager has taken the screen
  xcompmgr >"$out/compositor.log" 2>&1 &
  comp_pid=$!
  sleep 1
  backdrop bright
}

start_sim() {  # <the plugin's file name> <mumble-sim with the built plugin>...
  say "Starting mumble-sim (Mumble's stand-in) with $1 and the 'raid' evening, looped"
  echo "  Raid: a dozen people join and leave, talk over each other, whisper, shout; you mute and deafen"
  echo "  yourself now and then; people talk in the Lobby and the Dungeon too. Its log: build/demo/sim.log"
  shift
  "$@" --scenario raid --loop >"$out/sim.log" 2>&1 &
  sim_pid=$!
}

start_launcher() {  # <what it does> <the launcher>...
  say "$1"
  echo "  The overlay finds the plugin's pipes and shows your channel: talking people light up in cyan,"
  echo "  whispers and shouts in their own colours, people talking elsewhere below under their channel."
  shift
  "$@" >"$out/launcher.log" 2>&1 &
  launcher_pid=$!
}

alive() {  # both programs still running, or the demo has nothing to show
  kill -0 "$sim_pid" 2>/dev/null || fail "mumble-sim ended early; its log: $out/sim.log"
  kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher (and so the overlay) ended early; its log: $out/launcher.log"
}

# ImageMagick's import reads the screen as the compositor shows it (xwd would show the translucent
# window's own pixels, the transparent ones black); a capture while a window maps can fail once, a retry
# works.
capture() {  # <png> [crop]
  local try
  for try in 1 2 3; do
    if import -display "$DISPLAY" -window root -crop "${2:-860x540+40+50}" +repage png:"$1" 2>>"$out/capture.log"; then
      return 0
    fi
    sleep 0.3
  done
  fail "the screen could not be captured (3 tries; see $out/capture.log)"
}

# With a screen of one's own the overlay stays up until Ctrl+C.
stay_live() {  # <what a person's card holds>
  say "The overlay is on your screen (near the top left). Ctrl+Shift+X switches edit mode: drag it, right-click a"
  echo "  person for their card ($1). Ctrl+C ends the demo."
  wait "$launcher_pid" || true
  launcher_pid=
  exit 0
}

# Edit mode by its hotkey, then a right click on the first person's row: their card opens.
open_card() {  # <seconds into the run>
  local before rect left top right l r opened=
  echo "  $1 s: edit mode (the hotkey) and a right click on a person: their card opens"
  before=$(overlay_rect)
  [ -n "$before" ] || fail "the overlay's window could not be found, so no card was opened"
  ui_edit
  # The toolbar lifts the window; the click must wait for that to find the rows where they are now.
  rect=$before
  for _ in $(seq 20); do
    rect=$(overlay_rect)
    [ "$(cut -d, -f2 <<<"$rect")" != "$(cut -d, -f2 <<<"$before")" ] && break
    sleep 0.25
  done
  IFS=, read -r left top right _ <<<"$rect"
  [ -n "${top:-}" ] || fail "the overlay's rectangle could not be read in edit mode, so no card was opened"
  # Past the toolbar band and the channel line: the first people's rows.
  ui_rclick 20 $((overlay_y - top + 36 + 40))
  # The card widens the window.
  for _ in $(seq 20); do
    IFS=, read -r l _ r _ <<<"$(overlay_rect)"
    [ -n "${r:-}" ] && [ $((r - l)) -gt $((right - left + 100)) ] && { opened=1; break; }
    sleep 0.25
  done
  [ -n "$opened" ] || fail "the card did not open after the right click"
}

# On the virtual display: a screenshot every 5 s, over a bright game until halfway and a dark one after,
# a person's card at two thirds, then the clan half.
screenshots() {
  local card_at=$((seconds * 2 / 3)) dark_at=$((seconds / 2)) card_done= dark_done= t shot
  echo "  Over a bright game until $dark_at s, then over a dark one"
  for ((t = 5; t <= seconds; t += 5)); do
    sleep 5
    if [ $t -ge "$dark_at" ] && [ -z "$dark_done" ]; then
      dark_done=1
      backdrop dark
    fi
    step="running at $t s"
    alive
    if [ $t -ge "$card_at" ] && [ -z "$card_done" ]; then
      card_done=1
      step="opening a person's card at $t s"
      open_card "$t"
      # The shot that shows the card is taken while it is known to be open.
      shot=$(printf '%s/shot-%03d-card.png' "$out" "$t")
      capture "$shot"
      echo "  $t s: $shot (the card)"
      continue
    fi
    step="taking the screenshot at $t s"
    shot=$(printf '%s/shot-%03d.png' "$out" "$t")
    capture "$shot"
    echo "  $t s: $shot"
  done
  clan_phase
  step="ending"
  say "Screenshots are in $out (shot-*.png, clan-*.png); the logs of mumble-sim and veskar-hub are $out/sim.log and $out/hub.log"
  exit 0
}

# The Linux product on Linux: the launcher unpacks the overlay and starts it beside mumble-sim with the
# built libVeskarPlugin.so. The same run, screenshots and failure rules as the Windows demo; the virtual
# display is Xvfb with openbox and xcompmgr (the translucent pills), and a home and runtime folder of the
# demo's own, so neither the machine's Mumble nor a running Veskar is touched.
linux_demo() {
  say "Building the Linux product (cmake --preset linux: launcher with the overlay inside, plugin, mumble-sim)"
  # VESKAR_DEMO_LINUX_BUILD names another build folder of the linux preset (default build/linux).
  local build=${VESKAR_DEMO_LINUX_BUILD:-$root/build/linux}
  local targets=(launcher VeskarPlugin mumble-sim veskar-demo-link)
  [ -z "${VESKAR_DEMO_HUB:-}" ] && targets+=(veskar-hub)
  build_product linux "$build" "${targets[@]}"
  local bin=$build/bin
  hub_bin=${VESKAR_DEMO_HUB:-$bin/veskar-hub}

  make_install "$bin/libVeskarPlugin.so"
  mkdir -p "$out/home/data/Mumble/Mumble" "$out/run"
  chmod 0700 "$out/run"
  export VESKAR_INSTALL_DIR=$out/install HOME=$out/home XDG_DATA_HOME=$out/home/data
  export XDG_CONFIG_HOME=$out/home/config XDG_RUNTIME_DIR=$out/run VESKAR_SURFACE=x11
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

  step="starting the programs"
  display_name="the virtual display"
  end_display() {
    wait $sim_pid $launcher_pid 2>/dev/null
    for pid in $backdrop_pid $comp_pid $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null; done
  }
  finish_on_exit

  if [ $live = 0 ]; then
    step="starting the virtual display"
    local fd_file=$out/display
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fd_file" >"$out/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
    [ -s "$fd_file" ] || fail "Xvfb did not start (see $out/xvfb.log)"
    export DISPLAY=:$(tr -d '\n' <"$fd_file")
    start_desktop
  fi

  clan_start_hub
  # The overlay's own clan link links the PC before the overlay starts; the overlay then comes up linked.
  clan_link_pc "$bin/veskar-demo-link" "$out/install"

  start_sim libVeskarPlugin.so "$bin/mumble-sim" --plugin "$bin/libVeskarPlugin.so"
  start_launcher "Starting the launcher: it unpacks the overlay with its icon and fonts into \$XDG_RUNTIME_DIR/Veskar and starts it" \
    "$bin/launcher"

  overlay_rect() {  # left,top,right,bottom of the overlay's window, or nothing
    local id
    id=$(xdotool search --name '^Veskar$' 2>/dev/null | head -n1)
    [ -n "$id" ] || return 0
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || return 0
    echo "$X,$Y,$((X + WIDTH)),$((Y + HEIGHT))"
  }
  # The overlay's hotkeys and clicks, window-relative.
  ui_edit() { xdotool key ctrl+shift+x; }
  ui_radio() { xdotool key ctrl+shift+z; }
  ui_at() {  # <button> <x> <y>
    local l t
    IFS=, read -r l t _ <<<"$(overlay_rect)"
    [ -n "${t:-}" ] || fail "the overlay's window could not be found for a click"
    xdotool mousemove $((l + $2)) $((t + $3)) click "$1"
  }
  ui_click() { ui_at 1 "$1" "$2"; }
  ui_rclick() { ui_at 3 "$1" "$2"; }

  if [ $live = 1 ]; then stay_live "mute, volume, priority"; fi
  say "On a virtual display for $seconds s, a screenshot every 5 s"
  screenshots
}
if [ "$platform" = linux ]; then linux_demo; fi

say "Building the Windows product (cmake --preset windows: launcher with the overlay inside, plugin, mumble-sim)"
# VESKAR_DEMO_BUILD names another build folder of the windows preset (default build/windows).
build=${VESKAR_DEMO_BUILD:-$root/build/windows}
targets=(launcher VeskarPlugin mumble-sim veskar-demo-link)
[ -f e2e/driver_win32.cpp ] && targets+=(veskar-e2e-driver)
build_product windows "$build" "${targets[@]}"
bin=$build/bin
clan_build_hub

make_install "$bin/VeskarPlugin.dll"

# A prefix of the demo's own, so the tests' profile and the demo's never meet.
export WINEPREFIX=$root/build/wine-demo
set +e  # the Wine helpers probe with commands that may fail (a wineserver already running)
if [ $live = 1 ]; then export VESKAR_OWN_DISPLAY=0; fi
source scripts/wine-env.sh
wine_env_up
set -e
step="starting the programs"
display_name="Wine's server for the demo's prefix"
end_display() {
  for pid in $backdrop_pid $comp_pid $wm_pid; do kill "$pid" 2>/dev/null; done
  wine_env_down
}
finish_on_exit

if [ $live = 0 ]; then start_desktop; fi

win() { winepath -w "$1" 2>/dev/null; }
export VESKAR_INSTALL_DIR
VESKAR_INSTALL_DIR=$(win "$out/install")

clan_start_hub
# The overlay's own clan link links the PC before the overlay starts; the overlay then comes up linked.
clan_link_pc wine "$bin/veskar-demo-link.exe" "$VESKAR_INSTALL_DIR"

start_sim VeskarPlugin.dll wine "$bin/mumble-sim.exe" --plugin "$(win "$bin/VeskarPlugin.dll")"
start_launcher "Starting launcher.exe: it unpacks Veskar.exe with its icon and fonts into %TEMP%\\Veskar and starts it" \
  wine "$bin/launcher.exe"

driver=$bin/veskar-e2e-driver.exe
drv() { wine "$driver" "$@" 2>/dev/null | tr -d '\r'; }
overlay_rect() { drv window 1000 | sed -n 's/rect=//p'; }
# The overlay's hotkeys and clicks, window-relative.
ui_edit() { drv hotkey 1 >/dev/null; }
ui_radio() { drv hotkey 2 >/dev/null; }
ui_click() { drv click "$1" "$2" >/dev/null; }
ui_rclick() { drv rclick "$1" "$2" >/dev/null; }

if [ $live = 1 ]; then stay_live "mute, volume, nickname, priority"; fi
say "No screen of your own: running on a virtual display for $seconds s, a screenshot every 5 s"
[ -f "$driver" ] || fail "the demo's driver $driver was not built"
screenshots
