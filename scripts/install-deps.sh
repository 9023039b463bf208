#!/usr/bin/env bash
# Installs, with apt-get, whichever of Hopvane's build, test and benchmark
# dependencies are missing. Does nothing when all are present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libcurl4-openssl-dev libpcre2-dev libssl-dev nlohmann-json3-dev
  libgtest-dev
  desktop-file-utils appstream dpkg-dev dbus-daemon
  xvfb x11-utils
  fonts-dejavu-core
  openssl curl nginx-light
  chromium nodejs
  strace
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
