#!/usr/bin/env bash
# Resident memory and CPU of velk -service, idle with a few events against a loopback peer.
#   bench/service_memory.sh [program-dir]      (default build/normal/program)
#   VELK_BENCH_SECONDS (default 60): how long the service runs.
# Prints the peak and the steady resident memory and the CPU seconds per hour of idle.
# Asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
program_dir=$(realpath "${1:-build/normal/program}")
seconds=${VELK_BENCH_SECONDS:-60}
[ -x "$program_dir/velk" ] || { echo "no velk in $program_dir (build first)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/plug-in"
cp "$program_dir/velk" "$work/velk"
cp -r "$program_dir/plug-in/." "$work/plug-in/" 2>/dev/null || true

/usr/bin/python3 "$src/tests/peers/update_peer.py" --port-file "$work/port" --log "$work/requests" \
  --body "good 192.0.2.4" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

printf '[Velk]\nVersion=3.0\n[Updater]\nMethod=GET\nScript=http://127.0.0.1:%s/nic/update?hostname=<H>\n[Response]\n1=good\n' \
  "$port" >"$work/plug-in/loop.plg"
printf '[Option]\nLog=1\nCheckMode=1\nCheckNotPrivate=0\nCheckInterval=5\n' >"$work/velk.ini"

# The address comes from this machine's own adapters (CheckMode 1): nothing leaves the machine.
# Four DNS events: one at start-up, three every 3 minutes (their first run 3 minutes away).
/usr/bin/python3 - "$work/velk.dat" <<'EOF'
import struct, sys, time
now = time.time() - time.timezone + (3600 if time.localtime().tm_isdst > 0 else 0)
today = now / 86400 + 25569  # days since 1899-12-30, local time
records = b""
for i, (title, freq) in enumerate([(b"start", 6), (b"a", 4), (b"b", 4), (b"c", 4)]):
    r = bytearray(2146)
    r[0] = 7
    struct.pack_into("<H", r, 5, i)
    r[7] = 1
    r[8:8 + len(title)] = title
    r[779:783] = b"loop"
    r[1166:1169] = b"www"
    struct.pack_into("<i", r, 1586, -1)
    struct.pack_into("<d", r, 1599, 0 if freq == 6 else today + 3 / 1440)
    r[1607] = 0
    struct.pack_into("<i", r, 1608, freq)
    r[1631] = 0  # 3 minutes
    records += bytes(r)
open(sys.argv[1], "wb").write(records)
EOF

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
steady=$(printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
kill -TERM "$velk"
wait "$velk" || true

echo "velk -service, idle ${seconds}s with 4 DNS events against a loopback peer"
echo "updates sent: $(wc -l <"$work/requests")"
echo "peak resident memory:   ${peak} kB"
echo "steady resident memory: ${steady} kB (median of ${#samples[@]} samples)"
echo "CPU while idle:         $(echo "scale=3; ($idle_cpu - $settled_cpu) / $ticks * 3600 / $idle_s" | bc) s per hour"
echo "linked libraries:"
ldd "$program_dir/velk" | awk '{print "  " $1}'
