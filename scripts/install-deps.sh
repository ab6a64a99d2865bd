#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need.
# Does nothing when they are all present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  p7zip-full
  libsqlite3-dev libcurl4-openssl-dev libssl-dev openssl libpugixml-dev libicu-dev nlohmann-json3-dev
  qt6-base-dev qt6-svg-dev qt6-l10n-tools
  xvfb xauth xdotool
  dbus at-spi2-core python3-pyatspi
  libcpp-httplib-dev nginx-light
  liblnk-utils
  makeself zstd xz-utils gnuplot-nox
  time
  mono-mcs
  xdg-utils
  dpkg-dev man-db lintian debootstrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
