#!/usr/bin/env bash
# Resident memory and CPU of velk -service, idle with a few events against a loopback peer.
#   bench/service_memory.sh [program-dir]      (default build/normal/program)
#   VELK_BENCH_SECONDS (default 60): how long the service runs.
# Prints the peak and the steady resident memory and the CPU seconds per hour of idle.
# Asserts nothing.
set -euo pipefail
. "$(dirname "$0")/common.sh"

make_program_folder

VELK_EVENTLOG_FILE="$work/eventlog" "$work/velk" -service &
velk=$!
pids+=($velk)

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$velk/stat"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$velk/status"; }

# The first two ticks load, check the address and run the start-up update.
sleep 15
settled_cpu=$(cpu)
settled_at=$(date +%s.%N)
samples=()
end=$(( $(date +%s) + seconds ))
while [ "$(date +%s)" -lt "$end" ]; do
  samples+=("$(rss)")
  sleep 1
done
idle_cpu=$(cpu)
idle_s=$(echo "$(date +%s.%N) - $settled_at" | bc)
peak=$(awk '/^VmHWM/ {print $2}' "/proc/$velk/status")
steady=$(printf '%s\n' "${samples[@]}" | median)
kill -TERM "$velk"
wait "$velk" || true

echo "velk -service, idle ${seconds}s with 4 DNS events against a loopback peer"
echo "updates sent: $(wc -l <"$work/requests")"
echo "peak resident memory:   ${peak} kB"
echo "steady resident memory: ${steady} kB (median of ${#samples[@]} samples)"
echo "CPU while idle:         $(echo "scale=3; ($idle_cpu - $settled_cpu) / $ticks * 3600 / $idle_s" | bc) s per hour"
echo "linked libraries:"
ldd "$program_dir/velk" | awk '{print "  " $1}'
