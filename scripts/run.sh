#!/usr/bin/env bash
# Installs what is missing, builds the program folder and starts velk from it.
# Arguments are passed to velk (none: the windowed mode; -service, -install, -remove).
set -euo pipefail
cd "$(dirname "$0")/.."
VELK_DESKTOP=1 bash scripts/deps.sh
VELK_DESKTOP=1 bash scripts/build.sh normal build/normal
prog=build/normal/program/velk
if [ ! -x "$prog" ]; then
  echo "Built everything there is; the program entry (velk) does not exist yet." >&2
  exit 1
fi
exec "$prog" "$@"
