#!/usr/bin/env bash
# An installed Veskar updates itself end to end under Wine: the update path (update_test_client, the
# application's own update code) finds a newer release on a static HTTP server on 127.0.0.1, signed with
# a throwaway key the test trusts; a manifest with a bad signature, a tampered installer, a downgrade and
# a download cut short are refused first, each with the installed version untouched; then the real one is
# downloaded, verified and handed over; the installer waits for the program to end, installs silently,
# and the new version starts, with the settings and statistics kept.
#   self_update_e2e.sh <bin folder of the Windows build> <next installer> <next version> <work folder>
# Uses a Wine prefix and a virtual display of its own, in the work folder.
set -uo pipefail
bin=$1
next_setup=$2
next_version=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/wine-env.sh
source "$here/../../scripts/wine-env.sh"
wine_env_own "$work" >/dev/null

server_pid=
status=0
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wine_env_down
  exit $status
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  status=1
  exit 1
}
ok() { echo "ok: $*"; }
drv() { wine "$bin/veskar-e2e-driver.exe" "$@" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v {print $3}'; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veskar'

install_win='C:\VeskarUpdateE2E'
install_dir=$(unix_path "$install_win")
[ -n "$install_dir" ] || fail "cannot find the prefix's folders"
rm -rf "$install_dir" "$work/site" "$(unix_path 'C:\VeskarUpdateDownloads')"
wine reg delete 'HKCU\Software\Veskar' /f >/dev/null 2>&1

echo "== the installed version"
for attempt in 1 2; do
  wine "$bin/VeskarInstaller.exe" /S "/D=$install_win" >"$work/install.log" 2>&1
  [ -f "$install_dir/launcher.exe" ] && break
  echo "note: the silent install left nothing (attempt $attempt)"
  sleep 2
done
[ -f "$install_dir/launcher.exe" ] || fail "not installed: $(tail -c 300 "$work/install.log")"
old_version=$(reg_value "$uninstall_key" DisplayVersion)
[ -n "$old_version" ] && [ "$old_version" != "$next_version" ] || fail "installed version is '$old_version'"
mkdir -p "$install_dir/config"
printf '{"theme": "ember", "x": 40, "y": 40}' >"$install_dir/config/overlay_config.json"
printf '{"days": {}, "older": {"Raid": {"Ann": 3600.0}}}' >"$install_dir/config/talk_stats.json"
old_launcher=$(sha256sum <"$install_dir/launcher.exe")
ok "version $old_version installed, settings and statistics written"

echo "== a newer release on a static server"
mkdir -p "$work/site/updates"
name=$(basename "$next_setup")
cp "$next_setup" "$work/site/updates/$name"
wine "$bin/update_test_client.exe" release "$(winepath -w "$work/site/updates/$name")" "$next_version" \
  "$(winepath -w "$work/site/updates")" >"$work/release.log" 2>&1 || fail "release: $(cat "$work/release.log")"
key=$(tr -d '\r\n' <"$work/site/updates/release_key.pub")
# A static server that, while "$work/cut" exists, drops the connection halfway through an installer.
cat >"$work/server.py" <<'PY'
import functools, http.server, os, sys
site, cut = sys.argv[1], sys.argv[2]
class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, out):
        if os.path.exists(cut) and self.path.endswith(".exe"):
            data = source.read()
            out.write(data[: len(data) // 2])
            out.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        super().copyfile(source, out)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=site))
print("Serving HTTP on 127.0.0.1 port %d" % server.server_address[1], flush=True)
server.serve_forever()
PY
python3 -u "$work/server.py" "$work/site" "$work/cut" >"$work/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "no static server: $(cat "$work/server.log")"
source_url="http://127.0.0.1:$port/updates/"
ok "release $next_version served at $source_url"

update_round() {
  wine "$bin/update_test_client.exe" update "$source_url" "$key" "$old_version" 'C:\VeskarUpdateDownloads' \
    "$install_win" >"$work/update.log" 2>&1
}

# A round that must be refused with `logged` in its log and leave the installed version as it was.
refused() {
  local what=$1 logged=$2
  rm -rf "$(unix_path 'C:\VeskarUpdateDownloads')"
  update_round && fail "$what was accepted: $(cat "$work/update.log")"
  grep -qF "update refused: $logged" "$work/update.log" || fail "$what: no refusal logged: $(cat "$work/update.log")"
  sleep 2
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$old_version" ] || fail "$what: the installed version changed"
  [ "$(sha256sum <"$install_dir/launcher.exe")" = "$old_launcher" ] || fail "$what: the installed launcher changed"
  ok "$what refused: $(tr -d '\r' <"$work/update.log" | grep 'update refused' | head -n 1)"
}
cp "$work/site/updates/manifest.json" "$work/good-manifest.json"
cp "$work/site/updates/$name" "$work/good.exe"

echo "== a manifest with a bad signature is refused and nothing changes"
python3 - "$work/site/updates/manifest.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
sig = m["signature"]
m["signature"] = ("1" if sig[10] != "1" else "2").join([sig[:10], sig[11:]])
json.dump(m, open(sys.argv[1], "w"))
PY
refused "a bad signature" "manifest signature does not verify"
cp "$work/good-manifest.json" "$work/site/updates/manifest.json"

echo "== a tampered installer is refused and nothing changes"
printf 'x' | dd of="$work/site/updates/$name" bs=1 seek=4096 conv=notrunc status=none
refused "a tampered installer" "installer hash"
cp "$work/good.exe" "$work/site/updates/$name"

echo "== a download cut short is refused and nothing changes"
touch "$work/cut"
refused "a cut download" "download of $name failed"
rm -f "$work/cut"

echo "== a downgrade (an older version, validly signed) is refused and nothing changes"
mkdir -p "$work/site/old"
cp "$work/good.exe" "$work/site/old/$name"
wine "$bin/update_test_client.exe" release "$(winepath -w "$work/site/old/$name")" 0.9.0 \
  "$(winepath -w "$work/site/old")" >"$work/release-old.log" 2>&1 || fail "release: $(cat "$work/release-old.log")"
good_key=$key
key=$(tr -d '\r\n' <"$work/site/old/release_key.pub")
source_url_good=$source_url
source_url="http://127.0.0.1:$port/old/"
refused "a downgrade" "version 0.9.0 is not newer than the running $old_version"
key=$good_key
source_url=$source_url_good

echo "== the real release is downloaded, verified and installed after the program ends"
cp "$work/good.exe" "$work/site/updates/$name"
update_round || fail "update round: $(cat "$work/update.log")"
grep -q "update: Veskar $next_version is ready" "$work/update.log" || fail "not ready: $(cat "$work/update.log")"
tr -d '\r' <"$work/update.log" | grep '^handed over: ' | grep -q 'WAITPID=' &&
  tr -d '\r' <"$work/update.log" | grep -qF "/RESTART /D=$install_win" ||
  fail "hand-over: $(cat "$work/update.log")"
updated() { [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$next_version" ]; }
for _ in $(seq 120); do updated && break; sleep 0.5; done
updated || fail "the Apps entry still shows $(reg_value "$uninstall_key" DisplayVersion)"
ok "the Apps entry shows $next_version"

echo "== the new version runs, with the settings and statistics kept"
rect=$(sed -n 's/.*rect=\([-0-9,]*\).*/\1/p' <<<"$(drv window 60000)")
[ -n "$rect" ] || fail "the new version's overlay window never showed"
ok "overlay window of the new version at $rect"
grep -q '"theme": *"ember"' "$install_dir/config/overlay_config.json" ||
  fail "settings lost: $(cat "$install_dir/config/overlay_config.json")"
grep -q '"Ann": *3600' "$install_dir/config/talk_stats.json" ||
  fail "statistics lost: $(cat "$install_dir/config/talk_stats.json")"
ok "settings and statistics kept"

drv kill launcher.exe >/dev/null
drv kill Veskar.exe >/dev/null
wine "$install_dir/uninstall.exe" /S >/dev/null 2>&1
echo "self-update end to end: all cases passed ($old_version -> $next_version)"
