#!/bin/bash
# Makes the .deb of a build folder, unpacks it into a clean folder and checks that every file is there
# and the package names what it needs.
#   deb_package_test.sh <build folder>
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # <what> <condition result 0/1>
  if [ "$2" = 1 ]; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
# A package folder of the run's own: tests of the same build may make it side by side.
if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  echo "FAILED: cpack"
  exit 1
fi
deb=$(ls "$work"/out/veskar_*.deb 2>/dev/null | head -n 1)
check "a veskar_<version>_<arch>.deb ($(basename "${deb:-none}"))" "$([ -n "$deb" ] && echo 1 || echo 0)"
[ -n "$deb" ] || exit 1
dpkg -x "$deb" "$work/root"
for f in usr/bin/veskar usr/share/applications/veskar.desktop \
         usr/share/icons/hicolor/256x256/apps/veskar.png usr/share/icons/hicolor/48x48/apps/veskar.png; do
  check "$f in the package" "$([ -s "$work/root/$f" ] && echo 1 || echo 0)"
done
check "the launcher is executable" "$([ -x "$work/root/usr/bin/veskar" ] && echo 1 || echo 0)"
size=$(identify -format '%wx%h' "$work/root/usr/share/icons/hicolor/48x48/apps/veskar.png" 2>/dev/null)
check "the 48 px icon is 48x48 ($size)" "$([ "$size" = 48x48 ] && echo 1 || echo 0)"
if command -v desktop-file-validate >/dev/null; then
  check "the desktop entry is valid" "$(desktop-file-validate "$work/root/usr/share/applications/veskar.desktop" && echo 1 || echo 0)"
fi
grep -q '^Exec=veskar$' "$work/root/usr/share/applications/veskar.desktop"
check "the desktop entry starts the launcher on the PATH" "$([ $? = 0 ] && echo 1 || echo 0)"
depends=$(dpkg-deb -f "$deb" Depends)
check "depends on the fonts and the shared libraries ($depends)" \
  "$(grep -q fonts-inter <<<"$depends" && grep -q libcairo2 <<<"$depends" && grep -q libc6 <<<"$depends" && echo 1 || echo 0)"
exit $fail
