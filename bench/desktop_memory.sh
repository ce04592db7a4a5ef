#!/usr/bin/env bash
# The windowed velk under Xvfb: time from start to its window being mapped, and resident memory
# with the window shown and four events, idle afterwards.
#   bench/desktop_memory.sh [program-dir]      (default build/normal/program)
#   VELK_BENCH_SECONDS (default 60): how long the window stays idle.
#   VELK_BENCH_TRAY (default 1): run trayer as the tray host when it is installed.
# Prints the figures; asserts nothing.
set -euo pipefail
. "$(dirname "$0")/common.sh"
[ -f "$program_dir/libvelk_desktop.so" ] || { echo "no libvelk_desktop.so in $program_dir" >&2; exit 2; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh installs it)" >&2; exit 2; }
done

make_program_folder

# A display of our own; -displayfd picks a free number.
exec {display_fd}>"$work/display"
Xvfb -displayfd "$display_fd" -nolisten tcp -screen 0 1024x768x24 2>"$work/xvfb.log" &
pids+=($!)
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# The single-instance lock lives here: another velk of this user must not answer for ours.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

tray=no
if [ "${VELK_BENCH_TRAY:-1}" = 1 ] && command -v trayer >/dev/null; then
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 >/dev/null 2>&1 &
  pids+=($!)
  tray=trayer
  sleep 1
fi

# Mapped: a viewable top-level whose name contains "Velk" (the caption may change after a run).
started=$(date +%s%N)
"$work/velk" >"$work/velk.log" 2>&1 &
velk=$!
pids+=($velk)
mapped=""
for _ in $(seq 1000); do
  if xdotool search --onlyvisible --name Velk >/dev/null 2>&1; then
    mapped=$(( ($(date +%s%N) - started) / 1000000 ))
    break
  fi
  kill -0 "$velk" 2>/dev/null || break
  sleep 0.01
done

if [ -z "$mapped" ]; then
  echo "no window was mapped; velk said:" >&2
  cat "$work/velk.log" >&2
fi

rss() { awk '/^VmRSS/ {print $2}' "/proc/$velk/status"; }

# The first ticks load, check the address and run the start-up update.
sleep 15
samples=()
end=$(( $(date +%s) + seconds ))
while [ "$(date +%s)" -lt "$end" ] && kill -0 "$velk" 2>/dev/null; do
  samples+=("$(rss)")
  sleep 1
done
peak=$(awk '/^VmHWM/ {print $2}' "/proc/$velk/status")
steady=$(printf '%s\n' "${samples[@]}" | median)
kill -TERM "$velk"
wait "$velk" || true

echo "velk (windowed, Xvfb $DISPLAY, tray host: $tray), idle ${seconds}s with 4 DNS events against a loopback peer"
echo "source: $(git -C "$src" log -1 --format='%h %s' 2>/dev/null || echo unknown)"
echo "window mapped after:    ${mapped:-never} ms"
echo "updates sent:           $( (cat "$work/requests" 2>/dev/null || true) | wc -l)"
echo "peak resident memory:   ${peak} kB"
echo "steady resident memory: ${steady} kB (median of ${#samples[@]} samples)"
