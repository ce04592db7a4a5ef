#!/usr/bin/env bash
# Installs the Debian packages Velk needs. Safe to run again: packages already present are
# skipped.
#   scripts/deps.sh run    what building and running the program needs (scripts/run.sh)
#   scripts/deps.sh test   that and what the tests, benchmarks and fuzz targets need (the default)
set -euo pipefail

run=(
  g++ cmake ninja-build pkg-config
  libssl-dev ca-certificates
  # the windowed program, with Japanese glyphs and Qt's own texts in Japanese
  qt6-base-dev libxcb1-dev fonts-ipafont-gothic qt6-translations-l10n
)
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl
  clang libclang-rt-14-dev clang-format
  python3 python3-aiosmtpd tinyproxy
  # the tests' pppd: a program of its own that runs the stand-in script
  python3-dev
  iputils-ping iproute2 util-linux
  curl
  # the windowed program's tests under Xvfb and their screenshots
  xvfb xauth x11-utils xdotool trayer twm imagemagick gdb
  # a private session bus with a stand-in StatusNotifier tray
  dbus-daemon libglib2.0-bin python3-dbus python3-gi
)

case "${1:-test}" in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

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
