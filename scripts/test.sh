#!/usr/bin/env bash
# Installs what is missing, builds normally and with ASan+UBSan, runs every test in both,
# then builds the fuzz targets and runs each for a short while.
#   VELK_FUZZ_SECONDS (default 30) sets the time per fuzz target; 0 skips fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
# Files the tests make must not be group-writable: a root velk -service refuses such a folder.
umask 022
bash scripts/deps.sh test
jobs=$(nproc)
fail=0

run_ctest() {
  local dir=$1
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 || fail=1
}

echo "== normal build"
bash scripts/build.sh normal build/normal
run_ctest build/normal

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh sanitize build/sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build/sanitize

secs=${VELK_FUZZ_SECONDS:-30}
if [ "$secs" != 0 ]; then
  echo "== fuzz targets, ${secs}s each"
  bash scripts/build.sh fuzz build/fuzz
  # One target per core at a time; each writes its own log.
  run_fuzz() {
    local f=$1 name corpus seeds
    name=$(basename "$f")
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=fuzz/seeds/${name#fuzz_}
    [ -d "$seeds" ] || seeds=
    if "$f" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 "$corpus" $seeds >build/fuzz/$name.log 2>&1; then
      echo "$name: ok ($(grep -c '' build/fuzz/$name.log) log lines)"
    else
      echo "$name: FAILED"; tail -40 build/fuzz/$name.log; return 1
    fi
  }
  export -f run_fuzz
  export secs
  ls build/fuzz/fuzz/fuzz_* | while read -r f; do [ -x "$f" ] && echo "$f"; done |
    xargs -P "$jobs" -I{} bash -c 'run_fuzz "$@"' _ {} || fail=1
fi

exit $fail
