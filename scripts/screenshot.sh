#!/bin/bash
# Photographs the overlay under Wine and Xvfb for a scripted view, keeps the pictures in
# build/screenshots/ and checks their pixels: the talk colour on a talking person, the red of a muted
# icon, in edit mode the toolbar with the click-through bits cleared, and the clan's channel tree panel.
#   screenshot.sh <ui_demo.exe> <fonts folder>
# Needs $DISPLAY and a Wine prefix (scripts/wine-env.sh); run by CTest in the Windows build.
set -euo pipefail
demo=$1
fonts=$(winepath -w "$2" 2>/dev/null)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build/screenshots"
mkdir -p "$out"
fail=0

count_colour() {  # <png> <x0> <y0> <w> <h> <hex colour> [fuzz%] -> pixels near that colour in the box
  convert "$1" -crop "$4x$5+$2+$3" +repage -fill black +opaque "$6" -fuzz "${7:-12}%" \
    -fill white -opaque "$6" -fill black +opaque white -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null || echo 0
}

near_colour() {  # like count_colour but with the fuzz applied to the match itself
  convert "$1" -crop "$4x$5+$2+$3" +repage -fuzz "${7:-12}%" -fill white -opaque "$6" \
    -fill black +opaque white -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null || echo 0
}

# Photographs a mode into $png (overlay-<mode>.png) and prints the demo's line; $line is that line, $l $t
# $r $b the window's rectangle in it and $w $h its size.
shoot() {  # <mode>
  local mode=$1
  local log="$out/overlay-$mode.log"
  wine "$demo" "$fonts" "$mode" 2500 >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do grep -q exstyle= "$log" 2>/dev/null && break; sleep 0.1; done
  sleep 0.8
  png="$out/overlay-$mode.png"
  xwd -root -display "$DISPLAY" | convert xwd:- png:"$png"
  wait $pid || true
  line=$(grep exstyle= "$log" | tr -d '\r')
  echo "$mode: $line"
  IFS=, read -r l t r b <<<"${line#*rect=}"
  w=$((r - l)); h=$((b - t))
}

wine_face() {  # the button-face colour Wine paints dialogs with
  local rgb
  rgb=$(wine reg query 'HKCU\Control Panel\Colors' /v ButtonFace 2>/dev/null | tr -d '\r' | awk '/ButtonFace/ {print $3" "$4" "$5}')
  [ -n "$rgb" ] || rgb="240 240 240"
  # shellcheck disable=SC2086
  printf '#%02x%02x%02x' $rgb
}

check() {  # <what> <condition result 0/1>
  if [ "$2" = 1 ]; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}

shoot view
talk=$(near_colour "$png" "$l" "$t" "$w" "$h" '#00f0ff' 8)
red=$(near_colour "$png" "$l" "$t" "$w" "$h" '#e8252c' 8)
check "talking person's mark in the talk colour ($talk px)" "$([ "$talk" -gt 40 ] && echo 1 || echo 0)"
check "muted icon present ($red px)" "$([ "$red" -gt 20 ] && echo 1 || echo 0)"
ex=$(sed -n 's/.*exstyle=0x\([0-9a-f]*\).*/\1/p' <<<"$line")
check "click-through bits set in the normal mode (0x$ex)" "$(( (0x$ex & 0x08000020) == 0x08000020 ))"

shoot edit
ex=$(sed -n 's/.*exstyle=0x\([0-9a-f]*\).*/\1/p' <<<"$line")
check "click-through off in edit mode (0x$ex)" "$(( (0x$ex & 0x08000020) == 0 ))"
bar=$(near_colour "$png" "$l" "$t" 160 30 '#00f0ff' 10)
check "edit toolbar drawn above the rows ($bar px)" "$([ "$bar" -gt 30 ] && echo 1 || echo 0)"

shoot panel

shoot card
amber=$(near_colour "$png" "$l" "$t" 240 "$h" '#ffbf00' 8)
check "deployment notice with its mark ($amber px)" "$([ "$amber" -gt 40 ] && echo 1 || echo 0)"
# The card sits right of the rows: its accent slider and its border.
knob=$(near_colour "$png" $((l + 233)) "$t" $((w - 233)) "$h" '#00f0ff' 10)
check "person's card beside the rows ($knob px)" "$([ "$knob" -gt 60 ] && echo 1 || echo 0)"

shoot stats
times=$(near_colour "$png" $((l + 170)) $((t + 300)) 90 $((b - t - 300)) '#00f0ff' 10)
check "talk-time card lists times in the accent colour ($times px)" "$([ "$times" -gt 60 ] && echo 1 || echo 0)"
check "notification-area icon shown" "$(grep -q 'no tray icon' "$out/overlay-stats.log" && echo 0 || echo 1)"

shoot tree
wl=$l wr=$r wb=$b  # the window's; the panel's own rectangle is the tree= line
trect=$(sed -n 's/^tree=\([-0-9,]*\).*/\1/p' "$out/overlay-tree.log" | tr -d '\r')
IFS=, read -r l t r b <<<"${trect:-0,0,1,1}"
# The panel beside the list, inside the window: the talking people's dots, the player's channel and the
# tree's icon in the accent, the members' names in white, on the panel's dark ground.
accent=$(near_colour "$png" "$l" "$t" $((r - l)) $((b - t)) '#00f0ff' 10)
white=$(near_colour "$png" "$l" "$t" $((r - l)) $((b - t)) '#ffffff' 8)
ground=$(near_colour "$png" "$l" "$t" $((r - l)) $((b - t)) '#0a0f14' 6)
check "clan's channel tree beside the list ($((l - wl)) px in, $((r - l))x$((b - t)))" \
  "$([ $((l - wl)) -ge 225 ] && [ $((r - l)) -eq 240 ] && [ "$r" -le "$wr" ] && [ "$b" -le "$wb" ] && echo 1 || echo 0)"
check "tree panel drawn ($accent px accent, $white px names, $ground px ground)" \
  "$([ "$accent" -gt 100 ] && [ "$white" -gt 200 ] && [ "$ground" -gt 20000 ] && echo 1 || echo 0)"

shoot settings
srect=$(sed -n 's/^settings=\([-0-9,]*\).*/\1/p' "$out/overlay-settings.log" | tr -d '\r')
IFS=, read -r l t r b <<<"${srect:-0,0,1,1}"
# The window's client area is the system's button face, with white edit fields on it.
face=$(near_colour "$png" "$l" "$t" $((r - l)) $((b - t)) "$(wine_face)" 3)
white=$(near_colour "$png" "$l" "$t" $((r - l)) $((b - t)) '#ffffff' 2)
check "settings window drawn with its fields ($face px face, $white px fields)" \
  "$([ "$face" -gt 50000 ] && [ "$white" -gt 3000 ] && echo 1 || echo 0)"
exit $fail
