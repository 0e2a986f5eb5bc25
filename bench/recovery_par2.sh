#!/usr/bin/env bash
# Reference speed of par2 on the shape the recovery benchmark measures: a volume of SIZE_MIB
# (default 700) random bytes, 64 KiB blocks, 3 % redundancy (K = 11200, M = 336 at 700 MiB).
# Times `par2 create -r3`, then damages M blocks and times `par2 repair`, single-threaded and
# with par2's default threads. Usage: bench/recovery_par2.sh [SIZE_MIB] [WORK_DIR]
set -euo pipefail

size_mib=${1:-700}
work=${2:-$(mktemp -d)}
command -v par2 >/dev/null || { echo "par2 is not installed (tools/setup installs it)" >&2; exit 1; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

block=65536
data="$work/volume.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$data"
blocks=$((size_mib * 1024 * 1024 / block))
damaged=$(((blocks * 3 + 99) / 100))

seconds() { date +%s.%N; }
# Throughput since START (a `seconds` reading).
rate() { awk -v mib="$size_mib" -v a="$1" -v b="$(seconds)" 'BEGIN { s = b - a; printf "%.1f MB/s (%.2f s)", mib * 1.048576 / s, s }'; }

for threads in 1 default; do
  opts=(-q -q -s"$block" -r3 -n1)
  [[ $threads == default ]] || opts+=(-t"$threads")
  rm -f "$work"/*.par2
  cp "$data" "$data.orig"

  start=$(seconds)
  par2 create "${opts[@]}" "$data.par2" "$data" >/dev/null
  echo "par2 create -r3, threads $threads, K=$blocks: $(rate "$start")"

  # Spread the damage over the volume, one block every blocks/damaged.
  step=$((blocks / damaged))
  for ((i = 0; i < damaged; i++)); do
    dd if=/dev/zero of="$data" bs="$block" seek=$((i * step)) count=1 conv=notrunc status=none
  done
  repair_opts=(-q -q)
  [[ $threads == default ]] || repair_opts+=(-t"$threads")
  start=$(seconds)
  par2 repair "${repair_opts[@]}" "$data.par2" >/dev/null
  echo "par2 repair of $damaged blocks, threads $threads: $(rate "$start")"
  cmp -s "$data" "$data.orig" || { echo "par2 repair did not restore the volume" >&2; exit 1; }
  rm -f "$data.orig" "$data".1 2>/dev/null || true
done
