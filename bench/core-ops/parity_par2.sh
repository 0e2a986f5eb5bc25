#!/usr/bin/env bash
# Parity volumes beside par2 on the same three volumes of SIZE_MIB (default 256) random bytes.
# Runs bench-core-ops-parity (writing one parity volume, rebuilding the deleted second volume,
# and b3sum of the three volumes as the hashing floor), then times `par2 create -s1048576 -c256
# -n1` over the three volumes and `par2 repair` after deleting the second one, and ends with the
# ratios of this one run. The load average is printed beside each measurement, since the
# machine may be shared. Needs about 5 × SIZE_MIB MiB of free space in WORK_DIR.
# Usage: bench/core-ops/parity_par2.sh [SIZE_MIB] [WORK_DIR] [BENCH_PROGRAM]
set -euo pipefail

size_mib=${1:-256}
work=${2:-$(mktemp -d)}
program=${3:-$(dirname "$0")/../../build-bench/bench/bench-core-ops-parity}
command -v par2 >/dev/null || { echo "par2 is not installed (tools/setup installs it)" >&2; exit 1; }
command -v b3sum >/dev/null || { echo "b3sum is not installed (tools/setup installs it)" >&2; exit 1; }
[[ -x $program ]] || { echo "$program not found (make bench builds it)" >&2; exit 1; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

volumes="$work/volumes"
load() { cut -d' ' -f1-3 /proc/loadavg; }
seconds() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.6f", b - a }'; }
rate() { awk -v mib="$((3 * size_mib))" -v s="$1" 'BEGIN { printf "%.1f MB/s (%.2f s)", mib * 1.048576 / s, s }'; }
# Seconds of one iteration of a benchmark line (real time).
bench_seconds() {
  awk -v name="$1" 'index($1, name) == 1 { t = $2; u = $3; s = u == "ns" ? 1e-9 : u == "us" ? 1e-6 : u == "ms" ? 1e-3 : 1; printf "%.6f", t * s }' "$work/bench.txt"
}

echo "load before bench-core-ops-parity: $(load)"
KX_PARITY_DIR="$volumes" KX_PARITY_MIB="$size_mib" "$program" | tee "$work/bench.txt"
build=$(bench_seconds BM_ParityBuild)
rebuild=$(bench_seconds BM_ParityRebuild)
b3=$(bench_seconds BM_B3sumVolumes)
rm -f "$volumes"/*.kstr

cd "$volumes"
b3sum photos.001.kstx photos.002.kstx photos.003.kstx >"$work/sums"
echo "load before par2 create: $(load)"
start=$(seconds)
par2 create -q -q -s1048576 -c256 -n1 photos.par2 photos.001.kstx photos.002.kstx photos.003.kstx >/dev/null
par2_create=$(since "$start")
echo "par2 create -s1048576 -c256 -n1: $(rate "$par2_create")"

rm photos.002.kstx
echo "load before par2 repair: $(load)"
start=$(seconds)
par2 repair -q -q photos.par2 >/dev/null
par2_repair=$(since "$start")
echo "par2 repair of one deleted volume: $(rate "$par2_repair")"
b3sum --check --quiet "$work/sums" || { echo "par2 repair did not restore the volume" >&2; exit 1; }

echo "build: $(rate "$build"); rebuild: $(rate "$rebuild"); b3sum of the volumes: $(rate "$b3")"
awk -v b="$build" -v r="$rebuild" -v pc="$par2_create" -v pr="$par2_repair" -v h="$b3" 'BEGIN {
  printf "build %.1f times as fast as par2 create, rebuild %.1f times as fast as par2 repair\n", pc / b, pr / r
  printf "build takes %.1f times and rebuild %.1f times the b3sum of the volumes\n", b / h, r / h }'
