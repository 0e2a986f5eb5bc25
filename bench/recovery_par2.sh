#!/usr/bin/env bash
# Recovery records beside par2 on the same data: a volume of SIZE_MIB (default 64) random bytes,
# 64 KiB blocks, 3 % redundancy (K = 1024, M = 31 at 64 MiB; K = 11200, M = 336 at 700 MiB).
# Runs recovery-area-bench (build, scan and repair MB/s at 1 and 8 threads) on that file, then
# times `par2 create -r3`, damages M blocks and times `par2 repair`, at 1 and 8 threads. Ends with
# the ratios of one run (repair at 8 threads against par2 repair -t8 and against one thread) and
# the load average beside each measurement, since the machine may be shared.
# Usage: bench/recovery_par2.sh [SIZE_MIB] [WORK_DIR] [RECOVERY_AREA_BENCH]
set -euo pipefail

size_mib=${1:-64}
work=${2:-$(mktemp -d)}
area_bench=${3:-$(dirname "$0")/../build-bench/bench/recovery-area-bench}
command -v par2 >/dev/null || { echo "par2 is not installed (tools/setup installs it)" >&2; exit 1; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

block=65536
data="$work/volume.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$data"
blocks=$((size_mib * 1024 * 1024 / block))
damaged=$(((blocks * 3 + 99) / 100))

# Seconds of one iteration of a benchmark line (real time, as the benchmarks are timed).
bench_seconds() {
  awk -v name="$1" '$1 == name { t = $2; u = $3; s = u == "ns" ? 1e-9 : u == "us" ? 1e-6 : u == "ms" ? 1e-3 : 1; printf "%.6f", t * s }' "$work/area.txt"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }

repair1=""
repair8=""
if [[ -x $area_bench ]]; then
  echo "load before recovery-area-bench: $(load)"
  KX_BENCH_DATA="$data" "$area_bench" --benchmark_filter='Area' --benchmark_min_time=1 | tee "$work/area.txt"
  repair1=$(bench_seconds BM_RepairArea/threads:1/real_time)
  repair8=$(bench_seconds BM_RepairArea/threads:8/real_time)
else
  echo "recovery-area-bench not found at $area_bench (make bench builds it); par2 only" >&2
fi

seconds() { date +%s.%N; }
# Throughput since START (a `seconds` reading).
rate() { awk -v mib="$size_mib" -v a="$1" -v b="$(seconds)" 'BEGIN { s = b - a; printf "%.1f MB/s (%.2f s)", mib * 1.048576 / s, s }'; }

for threads in 1 8; do
  rm -f "$work"/*.par2
  cp "$data" "$data.orig"

  echo "load before par2, threads $threads: $(load)"
  start=$(seconds)
  par2 create -q -q -s"$block" -r3 -n1 -t"$threads" "$data.par2" "$data" >/dev/null
  echo "par2 create -r3, threads $threads, K=$blocks: $(rate "$start")"

  # Spread the damage over the volume, one block every blocks/damaged.
  step=$((blocks / damaged))
  for ((i = 0; i < damaged; i++)); do
    dd if=/dev/zero of="$data" bs="$block" seek=$((i * step)) count=1 conv=notrunc status=none
  done
  start=$(seconds)
  par2 repair -q -q -t"$threads" "$data.par2" >/dev/null
  echo "par2 repair of $damaged blocks, threads $threads: $(rate "$start")"
  par2_repair=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { printf "%.6f", b - a }')
  cmp -s "$data" "$data.orig" || { echo "par2 repair did not restore the volume" >&2; exit 1; }
  rm -f "$data.orig" "$data".1 2>/dev/null || true
done

if [[ -n $repair1 && -n $repair8 ]]; then
  awk -v r1="$repair1" -v r8="$repair8" -v p8="$par2_repair" 'BEGIN {
    printf "repair at 8 threads: %.1f times par2 repair -t8, %.1f times its own one-thread repair\n", p8 / r8, r1 / r8 }'
fi
