#!/usr/bin/env bash
# The Linux package: builds the linux preset and makes build/linux/package/veskar_<version>_amd64.deb
# with CPack. Prints the package's path; install it with `apt install ./<that path>`.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/bootstrap.sh || exit 1
mkdir -p build
cmake --preset linux >build/configure-linux.log 2>&1 || { cat build/configure-linux.log; exit 1; }
cmake --build --preset linux -j "$(nproc)" >/dev/null || exit 1
out=build/linux/package
rm -f "$out"/veskar_*.deb
(cd build/linux && cpack --config CPackConfig.cmake -G DEB -B "$root/$out") >build/package.log 2>&1 ||
  { cat build/package.log; exit 1; }
deb=$(ls "$out"/veskar_*.deb)
dpkg-deb -f "$deb" Package Version Depends
echo "$deb"
