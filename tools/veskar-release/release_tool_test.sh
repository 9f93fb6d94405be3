#!/usr/bin/env bash
# The release tool as a release manager uses it: a key pair, a signed manifest that verifies with the
# public half, and refusals of a wrong key, a changed installer and an overwrite of a key.
#   release_tool_test.sh <veskar-release> <work folder>
set -uo pipefail
tool=$1
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
fail() { echo "FAIL: $*"; exit 1; }

"$tool" keygen release.pem release.pub >/dev/null || fail "keygen"
[ "$(stat -c %a release.pem)" = 600 ] || fail "private key mode is $(stat -c %a release.pem)"
grep -qE '^04[0-9a-f]{128}$' release.pub || fail "public key file: $(cat release.pub)"
"$tool" keygen release.pem other.pub 2>/dev/null && fail "keygen overwrote a key"
"$tool" keygen other.pem other.pub >/dev/null || fail "second keygen"

head -c 5000 /dev/urandom >VeskarInstaller-9.1.0.exe
"$tool" sign --key release.pem --version 9.1.0 --installer VeskarInstaller-9.1.0.exe >/dev/null || fail "sign"
grep -q '"version": "9.1.0"' manifest.json || fail "manifest: $(cat manifest.json)"
grep -q '"size": 5000' manifest.json || fail "manifest size: $(cat manifest.json)"
grep -q "\"sha256\": \"$(sha256sum VeskarInstaller-9.1.0.exe | cut -d' ' -f1)\"" manifest.json ||
  fail "manifest hash differs from sha256sum"
"$tool" verify --public release.pub manifest.json VeskarInstaller-9.1.0.exe >/dev/null || fail "verify"
"$tool" verify --public other.pub manifest.json 2>/dev/null && fail "verified with another key"
printf x >>VeskarInstaller-9.1.0.exe
"$tool" verify --public release.pub manifest.json VeskarInstaller-9.1.0.exe 2>/dev/null &&
  fail "verified a changed installer"
"$tool" sign --key release.pem --version 9.1 --installer ../nothing.exe 2>/dev/null && fail "signed a missing file"
"$tool" sign --key release.pub --version 9.1.0 --installer VeskarInstaller-9.1.0.exe 2>/dev/null &&
  fail "signed with a public key file"
echo "release tool: all cases passed"
