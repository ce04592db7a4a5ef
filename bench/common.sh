# Sourced by the memory benchmarks, with the script's own arguments ([program-dir], default
# build/normal/program): sets src, program_dir, seconds (VELK_BENCH_SECONDS, default 60) and a
# work folder removed at exit with every process listed in `pids`.
#   make_program_folder: a copied program folder in $work with four DNS events that update
#   against a loopback peer.

cd "$(dirname "${BASH_SOURCE[0]}")/.."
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

make_program_folder() {
  mkdir -p "$work/plug-in"
  cp "$program_dir/velk" "$work/velk"
  [ -f "$program_dir/libvelk_desktop.so" ] && cp "$program_dir/libvelk_desktop.so" "$work/"
  cp -r "$program_dir/plug-in/." "$work/plug-in/" 2>/dev/null || true

  /usr/bin/python3 "$src/tests/peers/update_peer.py" --port-file "$work/port" --log "$work/requests" \
    --body "good 192.0.2.4" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  local port
  port=$(cat "$work/port")

  printf '[Velk]\nVersion=3.0\n[Updater]\nMethod=GET\nScript=http://127.0.0.1:%s/nic/update?hostname=<H>\n[Response]\n1=good\n' \
    "$port" >"$work/plug-in/loop.plg"
  printf '[Option]\nLog=1\nCheckMode=1\nCheckNotPrivate=0\nCheckInterval=5\n' >"$work/velk.ini"

  # The address comes from this machine's own adapters (CheckMode 1): nothing leaves the machine.
  # Four DNS events: one at start-up, three every 3 minutes (their first run 3 minutes away).
  /usr/bin/python3 - "$work/velk.dat" <<'PY'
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
PY
}

# Median of the numbers on standard input.
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
