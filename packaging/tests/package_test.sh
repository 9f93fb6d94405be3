#!/usr/bin/env bash
# The .deb end to end: made by CPack from the build folder, read with dpkg-deb, unpacked with dpkg -x
# and installed and removed with dpkg under a private root; then the unpacked launcher is started with
# a private home and runtime folder, and must unpack the overlay, which must install the plugin into
# Mumble's per-user folder. Everything lives in one temporary folder, so runs in parallel do not meet.
#   package_test.sh <build folder> <version> <built plugin>
set -u
build=$1 version=$2 built_plugin=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/veskar-package.XXXXXX")
sid=
cleanup() {
  [ -n "$sid" ] && kill -KILL -- "-$sid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

# --- The package ---------------------------------------------------------------------------------
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"; echo "FAIL: cpack"; exit 1
fi
debs=("$tmp"/out/veskar_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: one veskar_*.deb expected: ${debs[*]}"; exit 1; }
deb=${debs[0]}
check "file name carries the version" test "$(basename "$deb")" = "veskar_${version}_amd64.deb"

field() { dpkg-deb -f "$deb" "$1"; }
check "package name" test "$(field Package)" = veskar
check "version" test "$(field Version)" = "$version"
check "architecture" test "$(field Architecture)" = amd64
check "section" test -n "$(field Section)"
check "maintainer" test -n "$(field Maintainer)"
depends=$(field Depends)
# The launcher's, the plugin's and the overlay program's libraries, each named once, and the fonts.
dep_names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for dep in libc6 libstdc++6 libzstd1 zlib1g libssl3 fonts-inter; do
  check "Depends names $dep ($depends)" grep -qxF "$dep" <<<"$dep_names"
done
dupes=$(sort <<<"$dep_names" | uniq -d)
check "Depends names a package twice: $dupes" test -z "$dupes"

# Exactly the product's files, nothing a stray install rule would add.
expected="./usr/bin/veskar -> ../lib/veskar/launcher
./usr/lib/veskar/launcher
./usr/lib/veskar/plugin/libVeskarPlugin.so
./usr/share/applications/veskar.desktop"
for size in 16 24 32 48 64 128 256; do
  expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/veskar.png"
done
listing=$(dpkg-deb -c "$deb")
actual=$(awk '$1 !~ /^d/ {print $6, $7, $8}' <<<"$listing" | sed 's/ *$//' | sort)
check "package contents differ:
$(diff <(sort <<<"$expected") <(echo "$actual"))" test "$(sort <<<"$expected")" = "$actual"
check "launcher is executable by all" grep -Eq '^-rwxr-xr-x root/root .* \./usr/lib/veskar/launcher$' <<<"$listing"

# --- dpkg -x ---------------------------------------------------------------------------------------
root=$tmp/x
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
# Stripped in the package, with the built plugin's entry points.
shipped=$root/usr/lib/veskar/plugin/libVeskarPlugin.so
entry_points() { nm -D --defined-only "$1" | awk '{print $3}' | sort; }
check "shipped plugin has the built one's entry points" test "$(entry_points "$shipped")" = "$(entry_points "$built_plugin")"
check "shipped plugin has entry points" test "$(entry_points "$shipped" | grep -c '^mumble_')" -ge 10
check "shipped plugin is stripped" test -z "$(readelf -S "$shipped" | grep -F .debug_info)"
desktop=$root/usr/share/applications/veskar.desktop
check "desktop entry starts the packaged program" grep -qx 'Exec=veskar' "$desktop"
check "desktop entry names the packaged icon" grep -qx 'Icon=veskar' "$desktop"
if command -v desktop-file-validate >/dev/null; then
  check "desktop entry is valid: $(desktop-file-validate "$desktop" 2>&1)" desktop-file-validate "$desktop"
fi
for size in 16 48 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/veskar.png
  check "icon $size is a ${size}x${size} PNG" test "$(identify -format '%m %wx%h' "$png" 2>/dev/null)" = "PNG ${size}x${size}"
done

# --- dpkg under a private root: install, then remove --------------------------------------------
droot=$tmp/root
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/lib/dpkg/triggers" "$droot/var/log"
: >"$droot/var/lib/dpkg/status"
# The private root has none of the dependencies; they are the real system's business.
dpkg_private() { dpkg --root="$droot" --force-not-root --force-depends --log="$droot/var/log/dpkg.log" "$@"; }
if dpkg_private -i "$deb" >"$tmp/dpkg.log" 2>&1; then
  check "dpkg installed the launcher" test -x "$droot/usr/lib/veskar/launcher"
  check "dpkg installed the link" test "$(readlink "$droot/usr/bin/veskar")" = ../lib/veskar/launcher
  check "dpkg knows the package" grep -q '^Status: install ok installed' "$droot/var/lib/dpkg/status"
  dpkg_private -r veskar >>"$tmp/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$tmp/dpkg.log")"
  left=$(find "$droot/usr" ! -type d 2>/dev/null)
  check "dpkg -r left files behind: $left" test -z "$left"
else
  fail "dpkg -i under a private root: $(cat "$tmp/dpkg.log")"
fi

# --- The installed program -------------------------------------------------------------------------
home=$tmp/home run=$tmp/run
mkdir -p "$home/.local/share/Mumble/Mumble" "$home/.local/share/veskar/config" "$run"
chmod 0700 "$run"
touch "$home/.local/share/veskar/config/debug"  # the overlay writes its log only with this flag
private_env=(env -i "HOME=$home" "XDG_RUNTIME_DIR=$run" "PATH=/usr/bin:/bin" "LANG=C.UTF-8")
# Its own session, so the whole group (launcher and overlay) can be ended at once.
"${private_env[@]}" setsid "$root/usr/bin/veskar" >"$tmp/veskar.out" 2>&1 &
sid=$!
installed=$home/.local/share/Mumble/Mumble/Plugins/libVeskarPlugin.so
for _ in $(seq 1 300); do  # the overlay installs the plugin after 6 s without one reporting in
  [ -f "$installed" ] && break
  kill -0 "$sid" 2>/dev/null || break
  sleep 0.1
done
overlay=
for pid in $(pgrep -s "$sid"); do
  [ "$(readlink "/proc/$pid/exe")" = "$run/Veskar/Veskar" ] && overlay=$pid
done
check "the overlay runs from the unpacked folder ($(cat "$tmp/veskar.out"))" test -n "$overlay"
check "the unpacked folder holds the translations" test -f "$run/Veskar/assets/lang/en.json"
check "the plugin is installed into Mumble's folder" cmp -s "$installed" "$root/usr/lib/veskar/plugin/libVeskarPlugin.so"
log=$home/.local/share/veskar/logs/debug.log
check "the overlay logged the install ($(cat "$log" 2>/dev/null))" grep -qF "plugin install: copied to $installed" "$log"

# A second start (a second click on the desktop entry) ends at once and leaves the first running.
if timeout 20 "${private_env[@]}" "$root/usr/bin/veskar" >"$tmp/second.out" 2>&1; then
  check "the first overlay still runs" kill -0 "$overlay"
else
  fail "second start: exit $? ($(cat "$tmp/second.out"))"
fi

kill -TERM -- "-$sid" 2>/dev/null
for _ in $(seq 1 100); do
  [ -z "$(pgrep -s "$sid")" ] && break
  sleep 0.1
done
check "launcher and overlay ended" test -z "$(pgrep -s "$sid")"
wait "$sid" 2>/dev/null
sid=

if [ "$failures" -ne 0 ]; then
  echo "$failures package checks failed"
  exit 1
fi
echo "all package checks passed"
