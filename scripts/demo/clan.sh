# shellcheck shell=bash disable=SC2154,SC2034  # $out, $root, $overlay_y and step are demo.sh's
# The clan half of make demo, sourced by scripts/demo.sh: a real veskar-hub on loopback with a fresh
# SQLite folder and a demo clan, the demo's PC linked through the device flow, the officer's pushes during
# the raid evening, and tracks made here (SoX tones, nothing downloaded) queued in the raid channel. The
# web page's part is played by hub_page.py through the page's own HTTP API. Needs $root, $out, say, fail
# and step from demo.sh; the overlay's side (linking, the screenshots) stays in demo.sh, per platform.

clan_name="Iron Wolves"
clan_password="demo password 1"
clan_officer=Ann  # the raid's leader: an officer of the clan and in the raid channel on Mumble
clan_officer_hash=a11ce0000000000000000000000000000000002
# The demo clan: Bo owns it, Ann leads the raid, "Me" is the demo's player (the linked PC); the roles
# are as the page shows them. The Mumble names of mumble-sim's raid are the same people.
clan_members=("Bo owner" "Ann officer" "Me member" "Cid member" "Dee member")
# Who the officer mutes: Bo, by name and certificate hash as mumble-sim's raid has him.
clan_muted=Bo
clan_muted_hash=b0b000000000000000000000000000000000003
hub_pid=
# The clan's screenshots: the whole list with the card beside it and the notice and panels below it.
clan_crop=900x900+40+50

# The hub: the linux preset's veskar-hub (the Windows demo builds it there too: the hub is a Linux
# service). VESKAR_DEMO_LINUX_BUILD names another build folder of that preset; VESKAR_DEMO_HUB a
# veskar-hub already built (another worktree's, say), which is then used as it is.
clan_build_hub() {
  if [ -n "${VESKAR_DEMO_HUB:-}" ]; then
    hub_bin=$VESKAR_DEMO_HUB
    [ -x "$hub_bin" ] || { echo "VESKAR_DEMO_HUB names no program: $hub_bin" >&2; exit 1; }
    return 0
  fi
  local build=${VESKAR_DEMO_LINUX_BUILD:-$root/build/linux}
  say "Building veskar-hub (cmake --preset linux, the clan's web service)"
  mkdir -p "$root/build"
  cmake --preset linux -B "$build" >"$root/build/configure-demo-hub.log" 2>&1 ||
    { cat "$root/build/configure-demo-hub.log"; exit 1; }
  cmake --build "$build" --target veskar-hub
  hub_bin=$build/bin/veskar-hub
}

# Three tracks of a few minutes, made with SoX as FLAC with their title and artist in the tags (the hub
# reads them with TagLib): chords under a slow tremolo, quiet enough to sit under voices.
clan_make_tracks() {
  step="making the demo's tracks"
  mkdir -p "$out/tracks"
  local track title artist notes
  for track in "Night Drive|The Iron Wolves|pl A2 pl C3 pl E3" "Low Sun|Dee|pl F2 pl A2 pl C3" \
    "Cold Harbour|Cid|pl D2 pl F2 pl A2"; do
    IFS='|' read -r title artist notes <<<"$track"
    # shellcheck disable=SC2086  # the notes are SoX's own words
    sox -n -r 44100 -c 2 -b 16 --comment "TITLE=$title" --add-comment "ARTIST=$artist" \
      "$out/tracks/${title// /-}.flac" synth 180 $notes fade 2 180 3 tremolo 0.5 30 gain -14 \
      2>>"$out/tracks/sox.log" || fail "SoX could not make the track \"$title\" (see $out/tracks/sox.log)"
  done
  local made=("$out"/tracks/*.flac)
  echo "  ${#made[@]} tracks of 3 min in $out/tracks (SoX tones, FLAC with tags)"
}

# A fresh data folder, the clan and its members through the hub's admin command line, then the service
# on a free loopback port; hub_url is where the overlay and the page reach it.
clan_start_hub() {
  step="starting veskar-hub"
  local data=$out/hub-data port
  rm -rf "$data" "$out/hub-sessions"
  mkdir -p "$data"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  hub_url=http://127.0.0.1:$port
  say "Starting veskar-hub on $hub_url (SQLite in build/demo/hub-data) with the demo clan \"$clan_name\""
  "$hub_bin" init --data "$data" --clan "$clan_name" --public-url "$hub_url" >>"$out/hub-admin.log" 2>&1 ||
    fail "veskar-hub init failed (see $out/hub-admin.log)"
  printf '%s\n' "$clan_password" >"$data/members.pw"
  local m name role
  for m in "${clan_members[@]}"; do
    read -r name role <<<"$m"
    "$hub_bin" add-member --data "$data" "$name" --role "$role" --password-file "$data/members.pw" \
      >>"$out/hub-admin.log" 2>&1 || fail "veskar-hub add-member $name failed (see $out/hub-admin.log)"
    echo "  $name: $role"
  done
  # Polls every second instead of five: the demo's link takes a moment, not half a minute.
  "$hub_bin" serve --data "$data" --listen "127.0.0.1:$port" --device-interval 1 >"$out/hub.log" 2>&1 &
  hub_pid=$!
  for _ in $(seq 100); do
    grep -q 'listening on' "$out/hub.log" 2>/dev/null && break
    kill -0 "$hub_pid" 2>/dev/null || fail "veskar-hub ended at start (see $out/hub.log)"
    sleep 0.1
  done
  grep -q 'listening on' "$out/hub.log" || fail "veskar-hub did not start listening (see $out/hub.log)"
  echo "  Its log: build/demo/hub.log"
}

# What a member does on the hub's page: hub_page <member> <command> [args] (scripts/demo/hub_page.py).
hub_page() {
  local who=$1
  shift
  python3 "$root/scripts/demo/hub_page.py" "$hub_url" "$out/hub-sessions" "$who" "$clan_password" "$@"
}

# Runs the overlay's own link (the helper named by the command given) until it prints its code, confirms
# the code on the hub's page as the player, and waits for the helper to say the PC is linked.
#   clan_link_pc <command...>   the helper, started with the hub's address and the PC's name added
clan_link_pc() {
  step="linking the demo's PC to the hub"
  say "Linking this PC: the overlay's clan link asks the hub for a code (the device flow), the player confirms it"
  echo "  on the hub's page (as \"Me\", through the page's API), and the link gets its token, kept protected"
  local log=$out/link.log pid code=
  "$@" "$hub_url" "Demo PC" 60 >"$log" 2>"$out/link-errors.log" &
  pid=$!
  for _ in $(seq 300); do
    code=$(sed -n 's/^code \([A-Z-]*\).*/\1/p' "$log" | tail -n1)
    [ -n "$code" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$code" ] || { wait "$pid"; fail "the overlay's link showed no code (see $out/link-errors.log)"; }
  echo "  The overlay shows the code $code and $hub_url/link to open"
  hub_page Me confirm "$code" | sed 's/^/  /' || fail "the hub's page did not take the code $code"
  wait "$pid" || fail "the overlay's link did not get its token (see $out/link-errors.log)"
  echo "  $(grep '^linked' "$log" | tr -d '\r' | sed 's/^linked/Linked as/')"
  grep -q '"account_token"' "$out/install/config/overlay_config.json" ||
    fail "the settings file holds no account_token after the link"
  if grep -Eq '"account_token": *"[A-Za-z0-9_-]{43}"' "$out/install/config/overlay_config.json"; then
    fail "the settings file holds the device token in the clear"
  fi
  echo "  The settings file (build/demo/install/config/overlay_config.json) holds the hub's address; the token"
  echo "  is kept protected for this user (Windows: sealed with DPAPI; Linux: a 0600 file), never in the clear"
}

clan_queue_tracks() {
  step="queueing the tracks in the raid channel"
  say "Music: $clan_officer queues the demo's tracks in the Raid channel through the hub's page"
  local f added
  for f in "$out"/tracks/*.flac; do
    added=$(hub_page "$clan_officer" upload Raid "$f") || fail "the hub refused the track $f"
    echo "  added $added"
  done
  hub_page "$clan_officer" music Raid | sed 's/^/  The hub: /'
}

# How many times mumble-sim was asked to mute or unmute someone (its log's requestLocalMute lines).
sim_mute_requests() { grep -c 'requestLocalMute' "$out/sim.log" 2>/dev/null || true; }
# Waits up to 10 s for a request after the first <seen> ones that matches the pattern; prints them.
wait_sim_mute() {  # <seen> <pattern> <what> <1: mutes, 0: unmutes>
  local lines
  for _ in $(seq 100); do
    lines=$(grep 'requestLocalMute' "$out/sim.log" | tail -n +$(($1 + 1)) | tr -d '\r') || true
    grep -Eq "$2" <<<"$lines" && break
    sleep 0.1
  done
  grep -Eq "$2" <<<"$lines" || fail "mumble-sim was not asked to $3 (see $out/sim.log and $out/hub.log)"
  # The rest of the same change comes within a moment.
  sleep 1
  lines=$(grep 'requestLocalMute' "$out/sim.log" | tail -n +$(($1 + 1)) | tr -d '\r') || true
  # mumble-sim names a session it no longer knows "#N": someone who left (the raid's loop starts anew
  # with new sessions every 15 s, and the overlay follows).
  local muted unmuted
  muted=$(sed -n 's/^.*requestLocalMute \([^ #][^ ]*\) 1 .*/\1/p' <<<"$lines" | sort -u | paste -sd, | sed 's/,/, /g')
  unmuted=$(sed -n 's/^.*requestLocalMute \([^ #][^ ]*\) 0 .*/\1/p' <<<"$lines" | sort -u | paste -sd, | sed 's/,/, /g')
  # What the change was about: mutes for a push, unmutes for a lift (a new session the raid's loop makes
  # meanwhile is muted by a push still in force, then unmuted with the rest).
  if [ "$4" = 1 ]; then
    echo "  mumble-sim: the plugin was told to mute $muted" | fold -s -w 110
  else
    echo "  mumble-sim: the plugin was told to unmute $unmuted" | fold -s -w 110
  fi
}

# A screenshot of the clan's part of the screen, build/demo/clan-<name>.png, and what it shows.
clan_shot() {  # <name> <what it shows>
  local shot=$out/clan-$1.png
  capture "$shot" "$clan_crop"
  echo "  $shot: $2"
}

# The raid evening as its officer runs it, on the overlay the demo linked. Needs from demo.sh, per
# platform: overlay_rect, capture <png> [crop], alive, and ui_edit, ui_radio, ui_click <x> <y> and
# ui_rclick <x> <y> (window-relative), and the window in edit mode with a person's card open (the first
# half's card). The screenshots are clan-*.png in $out.
clan_phase() {
  local seen mute_id quiet_id top band
  say "The raid evening, with the clan: $clan_officer (officer) pushes from the hub's page"
  alive
  step="the officer's own overlay reporting"
  # The hub spares the officers it knows on Mumble from a quiet: it knows them from their own overlays'
  # reports. Ann's overlay is played here by the page's helper: linked like any PC, one report.
  hub_page "$clan_officer" report "$clan_officer" "$clan_officer_hash" Raid | sed 's/^/  /' ||
    fail "the officer's overlay could not report to the hub"

  step="the officer's mute push"
  seen=$(sim_mute_requests)
  mute_id=$(hub_page "$clan_officer" mute "$clan_muted" "$clan_muted_hash") || fail "the hub refused the mute push"
  echo "  $clan_officer pushes \"mute $clan_muted\" to the clan (push #$mute_id); the hub sends it to the overlay"
  wait_sim_mute "$seen" "requestLocalMute $clan_muted 1" "mute $clan_muted" 1
  # Bo's card: his row is the second (people who were there first go by name: Ann, Bo, ...), below the
  # toolbar band and the channel line.
  IFS=, read -r _ top _ <<<"$(overlay_rect)"
  [ -n "${top:-}" ] || fail "the overlay's window could not be found for $clan_muted's card"
  band=$((overlay_y - top))
  ui_rclick 20 $((band + 36 + 32 + 12))
  sleep 1.5
  clan_shot 1-muted "$clan_muted's card says \"Muted by $clan_officer\""

  step="the officer's quiet push"
  alive
  seen=$(sim_mute_requests)
  quiet_id=$(hub_page "$clan_officer" quiet) || fail "the hub refused the quiet push"
  echo "  $clan_officer pushes \"quiet\" (a deafen) to the clan (push #$quiet_id): everyone in the raid channel is"
  echo "  muted for the player but the officers the hub knows on Mumble ($clan_officer)"
  wait_sim_mute "$seen" "requestLocalMute [^ ]+ 1" "mute the raid channel for the quiet" 1
  sleep 0.5
  clan_shot 2-quiet "the notice \"Quiet: $clan_officer is briefing\""

  step="lifting the pushes"
  alive
  seen=$(sim_mute_requests)
  hub_page "$clan_officer" lift "$quiet_id" || fail "the hub did not lift the quiet push"
  hub_page "$clan_officer" lift "$mute_id" || fail "the hub did not lift the mute push"
  echo "  $clan_officer lifts both; the overlay restores what the player had (his own mutes stay)"
  # Bo among them, unless the raid's loop gave him a new session in between (a new session is unmuted).
  wait_sim_mute "$seen" "requestLocalMute [^ ]+ 0" "unmute the raid channel after the lift" 0
  sleep 0.5
  clan_shot 3-lifted "the card and the list without the pushes"

  clan_queue_tracks
  step="opening the music panel"
  alive
  sleep 2
  echo "  The music panel: its hotkey (Ctrl+Shift+Z)"
  ui_radio
  sleep 2
  clan_shot 4-music "the music panel"
  ui_radio

  clan_tree_step
}

# THE CLAN TREE PANEL. It opens from edit mode's toolbar; the step looks for its button in the toolbar's
# list (overlay/ui/core/paint.h: ToolButton) and clicks it where the toolbar draws it. Without such a
# button in this build it says so and goes on.
clan_tree_step() {
  step="opening the clan's channel tree"
  local paint=$root/overlay/ui/core/paint.h buttons index=0 b found='' size names
  buttons=$(sed -n 's/.*enum class ToolButton *{\([^}]*\)}.*/\1/p' "$paint" | tr -d ' ')
  IFS=, read -ra names <<<"$buttons"
  for b in "${names[@]}"; do
    case $b in *tree*) found=$b; break ;; esac
    index=$((index + 1))
  done
  if [ -z "$found" ]; then
    echo "  The clan tree panel: not in this build (no tree button in the edit toolbar): skipped"
    return 0
  fi
  size=$(sed -n 's/.*constexpr float TOOLBAR_BUTTON *= *\([0-9]*\).*/\1/p' "$paint")
  alive
  echo "  The clan's channel tree: edit mode's toolbar, its \"$found\" button"
  ui_click $((4 + index * (size + 4) + size / 2)) 15
  sleep 2
  clan_shot 5-tree "the tree panel"
}

clan_stop_hub() {
  [ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null
  hub_pid=
  return 0
}
