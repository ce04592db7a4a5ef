#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [normal|sanitize|fuzz] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-normal}
dir=${2:-build/$flavour}
args=(-G Ninja -S . -B "$dir")
case "$flavour" in
  normal) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) args+=(-DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON) ;;
  fuzz) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
# The windowed module is built in the normal and sanitizer flavours; VELK_DESKTOP=0 leaves it out.
if [ "$flavour" != fuzz ] && [ "${VELK_DESKTOP:-1}" = 1 ]; then args+=(-DVELK_DESKTOP=ON); fi
cmake "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
