#!/usr/bin/env bash
# Installs what is missing, builds the program folder and starts velk from it.
# Arguments are passed to velk (none: the windowed mode; -service, -install, -remove).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh normal build/normal
exec build/normal/program/velk "$@"
