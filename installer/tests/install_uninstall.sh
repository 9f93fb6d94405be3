#!/usr/bin/env bash
# A silent install into a fresh folder of the Wine prefix writes the files, the registry value and the
# Start-menu entry; a silent uninstall removes all of it again.
set -euo pipefail
setup=$1
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../scripts/wine-run"

dir_win='C:\veskar-install-test'
dir_unix="$(dirname "$(readlink -f "${WINEPREFIX:-$here/../../build/wine}/dosdevices/c:")")/drive_c/veskar-install-test"
rm -rf "$dir_unix"

fail() { echo "FAIL: $*"; exit 1; }
reg_install_dir() { "$wine_run" reg query 'HKCU\Software\Veskar' /v InstallDir 2>/dev/null | tr -d '\r' | awk '/InstallDir/ {print $3}'; }

"$wine_run" "$setup" /S "/D=$dir_win"
[ -f "$dir_unix/launcher.exe" ] || fail "launcher.exe not installed"
[ -f "$dir_unix/plugin/VeskarPlugin.dll" ] || fail "plugin not installed"
[ -f "$dir_unix/uninstall.exe" ] || fail "no uninstaller"
[ "$(reg_install_dir)" = "$dir_win" ] || fail "InstallDir is '$(reg_install_dir)'"
start_menu=$(find "$(dirname "$dir_unix")/users" -path '*Start Menu/Programs/Veskar.lnk' 2>/dev/null | head -n 1)
[ -n "$start_menu" ] || fail "no Start-menu entry"

# Settings the overlay would have written: a silent uninstall removes them too.
mkdir -p "$dir_unix/config" "$dir_unix/logs"
echo '{}' >"$dir_unix/config/overlay_config.json"

"$wine_run" "$dir_unix/uninstall.exe" /S
# The uninstaller copies itself away and returns at once; wait for it to finish.
for _ in $(seq 100); do [ -e "$dir_unix" ] || break; sleep 0.2; done
[ ! -e "$dir_unix" ] || fail "install folder left behind: $(find "$dir_unix")"
[ -z "$(reg_install_dir)" ] || fail "InstallDir left in the registry"
[ ! -e "$start_menu" ] || fail "Start-menu entry left behind"
echo "installed and uninstalled cleanly"
