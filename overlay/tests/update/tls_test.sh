#!/usr/bin/env bash
# The update source over https, against a TLS server on 127.0.0.1 (openssl s_server) with a certificate
# made for the test: refused while the certificate is not trusted, taken (manifest, download, checks)
# once it is. Natively the trust comes from SSL_CERT_FILE; under Wine only the refusal is checked,
# since the certificate cannot be added to the system's store there.
#   tls_test.sh <update_test_client> <work folder> [wine]
set -uo pipefail
client=$1
work=$2
under_wine=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../../scripts/wine-run"
rm -rf "$work" && mkdir -p "$work/site/updates" || exit 1
cd "$work" || exit 1
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null' EXIT
fail() { echo "FAIL: $*"; exit 1; }

run() {
  if [ -n "$under_wine" ]; then "$wine_run" "$client" "$@"; else "$client" "$@"; fi
}
path() { if [ -n "$under_wine" ]; then winepath -w "$1" 2>/dev/null; else echo "$1"; fi; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem >/dev/null 2>&1 || fail "no certificate"
head -c 150000 /dev/urandom >site/updates/VeskarInstaller-9.0.0.exe
run release "$(path "$work/site/updates/VeskarInstaller-9.0.0.exe")" 9.0.0 "$(path "$work/site/updates")" \
  >release.log 2>&1 || fail "release: $(cat release.log)"
key=$(tr -d '\r\n' <site/updates/release_key.pub)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd site && exec openssl s_server -quiet -WWW -accept "127.0.0.1:$port" -cert ../cert.pem -key ../key.pem) \
  >server.log 2>&1 &
server_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
url="https://127.0.0.1:$port/updates/"

run check "$url" "$key" 2.2.0 "$(path "$work/dl-untrusted")" "$(path "$work/inst")" >untrusted.log 2>&1 &&
  fail "an untrusted certificate was accepted: $(cat untrusted.log)"
grep -q 'update refused: manifest not fetched' untrusted.log || fail "untrusted: $(cat untrusted.log)"
[ ! -e dl-untrusted/VeskarInstaller-9.0.0.exe ] || fail "an installer arrived over an untrusted connection"

if [ -z "$under_wine" ]; then
  SSL_CERT_FILE="$work/cert.pem" run check "$url" "$key" 2.2.0 "$work/dl" "$work/inst" >trusted.log 2>&1 ||
    fail "trusted: $(cat trusted.log)"
  cmp -s dl/VeskarInstaller-9.0.0.exe site/updates/VeskarInstaller-9.0.0.exe || fail "installer differs"
fi
echo "update over https: all cases passed ($(tr -d '\r' <untrusted.log | head -n 1))"
