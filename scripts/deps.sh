#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Velk need.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  clang libclang-rt-14-dev clang-format
  python3 python3-aiosmtpd tinyproxy
  # the tests' pppd: a program of its own that runs the stand-in script
  python3-dev
  iputils-ping iproute2 util-linux
  curl
  # the windowed program, its tests under Xvfb and their screenshots
  qt6-base-dev libxcb1-dev xvfb xauth fonts-ipafont-gothic x11-utils xdotool trayer twm imagemagick gdb
  # Qt's own texts in Japanese; a private session bus with a stand-in StatusNotifier tray
  qt6-translations-l10n dbus-daemon libglib2.0-bin python3-dbus python3-gi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
