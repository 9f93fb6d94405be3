#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need, then cross-builds the two
# libraries Debian does not ship for mingw-w64 (a static zstd, GoogleTest). Idempotent: when everything
# is in place it only checks and returns.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/deps"
mingw_prefix="$deps/mingw"

packages=(
  build-essential cmake ninja-build pkg-config
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  libz-mingw-w64-dev
  clang libclang-rt-14-dev clang-format
  libzstd-dev zstd zlib1g-dev nlohmann-json3-dev libssl-dev
  googletest libgtest-dev libgmock-dev
  wine wine64 xvfb xauth x11-apps imagemagick
  nsis fonts-inter fonts-noto-cjk fonts-symbola fonts-thai-tlwg fonts-dejavu-core
  libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio gstreamer1.0-libav glib-networking
  pulseaudio pulseaudio-utils sox libsox-fmt-base python3 openssl gstreamer1.0-tools
  libboost1.74-dev
  libx11-dev libx11-xcb-dev libxcb1-dev libxfixes-dev libxrandr-dev libxext-dev
  libcairo2-dev libpango1.0-dev libfontconfig-dev openbox xcompmgr xdotool x11-xserver-utils
  fonts-noto-color-emoji xserver-xephyr
  libwayland-dev libwayland-bin wayland-protocols sway grim
  dpkg-dev procps psmisc
  libsecret-1-dev dbus-daemon
  libsqlite3-dev libpq-dev postgresql-15 libsodium-dev chromium libtag1-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

toolchain="$root/cmake/mingw-w64-x86_64.cmake"
mkdir -p "$deps/src" "$mingw_prefix/include"

# nlohmann/json is header-only; the cross build must not see the host's /usr/include, so it gets a copy.
if [ ! -f "$mingw_prefix/include/nlohmann/json.hpp" ]; then
  cp -r /usr/include/nlohmann "$mingw_prefix/include/"
fi

# Debian has no zstd for mingw: build a static one from Debian's own source package.
if [ ! -f "$mingw_prefix/lib/libzstd.a" ]; then
  if ! apt-get source --print-uris zstd >/dev/null 2>&1; then
    main_list=$(grep -l -E '^URIs: .*debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
    if [ -n "$main_list" ]; then
      # Same URIs, suites, components and keyring as the existing deb entry, for sources.
      awk 'BEGIN{RS="";ORS="\n\n"} /URIs: [^ \n]*debian\/?(\n|$)/ {sub(/Types: deb/,"Types: deb-src"); print}' \
        "$main_list" >/etc/apt/sources.list.d/veskar-deb-src.sources
    else
      sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/veskar-deb-src.list
    fi
    apt-get update -qq
  fi
  rm -rf "$deps/src/zstd"
  mkdir -p "$deps/src/zstd"
  (cd "$deps/src/zstd" && apt-get source -qq zstd >/dev/null 2>&1)
  src=$(find "$deps/src/zstd" -maxdepth 1 -mindepth 1 -type d -name 'libzstd-*' -o -maxdepth 1 -mindepth 1 -type d -name 'zstd-*' | head -n 1)
  cmake -S "$src/build/cmake" -B "$deps/src/zstd-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$mingw_prefix" -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF >/dev/null
  cmake --build "$deps/src/zstd-build" --target install >/dev/null
fi

# GoogleTest for mingw, from the sources Debian ships in /usr/src/googletest.
if [ ! -f "$mingw_prefix/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$deps/src/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$mingw_prefix" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$deps/src/gtest-build" --target install >/dev/null
fi

# The hub's browser test: Node with npm (Debian's, unless the machine already has one) and playwright-core
# from the lockfile; the browser is Debian's Chromium, so nothing else is downloaded.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
fi
browser_test="$root/hub/tests/browser"
if [ ! -f "$browser_test/node_modules/.package-lock.json" ] ||
  [ "$browser_test/package-lock.json" -nt "$browser_test/node_modules/.package-lock.json" ]; then
  (cd "$browser_test" && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "bootstrap: ready"
