#!/usr/bin/env bash
# Installs what building and running needs (scripts/deps.sh run), builds the program folder and
# starts velk from it.
# Only the program is built (velk, its windowed module, the plug-ins), in a folder of its own:
# no tests, no benchmarks. Arguments are passed to velk (none: the windowed mode; -service,
# -install, -remove).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
dir=build/run
args=(-G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_TESTS=OFF -DVELK_BENCH=OFF)
# As in scripts/build.sh: VELK_DESKTOP=0 leaves the windowed module out.
if [ "${VELK_DESKTOP:-1}" = 1 ]; then args+=(-DVELK_DESKTOP=ON); fi
cmake "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
exec "$dir"/program/velk "$@"
