#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; installs only
# what is missing, so running it again is cheap. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libssl-dev libmodbus-dev
  socat procps sqlite3 strace less python3 python3-scapy
  python3-pymodbus python3-serial python3-serial-asyncio
  libxml2-utils
  qt6-base-dev fonts-dejavu-core
  libsecret-1-dev gnome-keyring dbus libsecret-tools
  nlohmann-json3-dev
  libxlsxwriter-dev python3-openpyxl
  xvfb xdotool x11-utils x11-xkb-utils xkb-data
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
