#!/usr/bin/env bash
# A silent update over an install, as the application's self-update runs it: the new installer waits
# for the running program to end, replaces the program files, keeps the settings, talk-time statistics
# and logs byte for byte, and the Apps entry then shows the new version.
#   update_over_install.sh <old installer> <new installer> <new version> <waiter.exe>
set -uo pipefail
old=$1
new=$2
new_version=$3
waiter=$4
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../scripts/wine-run"

dir_win='C:\veskar-update-test'
dir_unix="$(dirname "$(readlink -f "${WINEPREFIX:-$here/../../build/wine}/dosdevices/c:")")/drive_c/veskar-update-test"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veskar'
rm -rf "$dir_unix"

fail() {
  echo "FAIL: $*"
  [ -f "$dir_unix/uninstall.exe" ] && "$wine_run" "$dir_unix/uninstall.exe" /S >/dev/null 2>&1
  exit 1
}
reg_value() { "$wine_run" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v {print $3}'; }

"$wine_run" "$old" /S "/D=$dir_win" >/dev/null 2>&1
[ -f "$dir_unix/launcher.exe" ] || fail "old version not installed"
old_version=$(reg_value "$uninstall_key" DisplayVersion)
[ -n "$old_version" ] && [ "$old_version" != "$new_version" ] || fail "old version is '$old_version'"

# What the player has built up meanwhile.
mkdir -p "$dir_unix/config" "$dir_unix/logs"
printf '{"theme": "ember", "x": 12, "nicknames": {"abc": "Büro"}}' >"$dir_unix/config/overlay_config.json"
printf '{"days": {"2026-12-20": {"Raid": 3600}}}' >"$dir_unix/config/talk_stats.json"
echo "[10:00:00] earlier" >"$dir_unix/logs/debug.log"
kept() { cd "$dir_unix" && sha256sum config/overlay_config.json config/talk_stats.json logs/debug.log; }
before=$(kept)

# The running program: the installer must wait for it before it touches a file.
rm -f "$dir_unix/waiter.pid"
"$wine_run" "$waiter" 'C:\veskar-update-test\waiter.pid' 4 >/dev/null 2>&1 &
waiter_job=$!
for _ in $(seq 150); do [ -s "$dir_unix/waiter.pid" ] && break; sleep 0.1; done
pid=$(cat "$dir_unix/waiter.pid" 2>/dev/null)
[ -n "$pid" ] || fail "the stand-in program did not start"
started=$SECONDS
"$wine_run" "$new" /S "/WAITPID=$pid" "/D=$dir_win" >/dev/null 2>&1
code=$?
waited=$((SECONDS - started))
wait "$waiter_job"
[ "$code" = 0 ] || fail "update exit code $code"
[ $waited -ge 3 ] || fail "the installer did not wait for the program (done after ${waited} s)"

[ "$(kept)" = "$before" ] || fail "settings, statistics or logs changed: $(kept)"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$new_version" ] ||
  fail "Apps entry shows '$(reg_value "$uninstall_key" DisplayVersion)', not $new_version"
[ "$(reg_value 'HKCU\Software\Veskar' InstallDir)" = "$dir_win" ] || fail "InstallDir changed"
[ -f "$dir_unix/launcher.exe" ] && [ -f "$dir_unix/plugin/VeskarPlugin.dll" ] || fail "program files missing"

# An id that names no process is not waited for.
started=$SECONDS
"$wine_run" "$new" /S /WAITPID=999999 "/D=$dir_win" >/dev/null 2>&1 || fail "update with a gone program failed"
[ $((SECONDS - started)) -lt 60 ] || fail "waited for a process that does not exist"
[ "$(kept)" = "$before" ] || fail "settings changed by the second update"

"$wine_run" "$dir_unix/uninstall.exe" /S >/dev/null 2>&1
for _ in $(seq 100); do [ -e "$dir_unix" ] || break; sleep 0.2; done
echo "update over the install: all cases passed (waited ${waited} s for the program; $old_version -> $new_version)"
