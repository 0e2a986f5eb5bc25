#!/usr/bin/env bash
# The 5 % recovery record of one volume in memory and through the scratch file
# (bench-core-ops-recovery), beside `par2 create -r5` of a file of the same size.
# Usage: bench/core-ops/rs_recovery_par2.sh [SIZE_MIB] [BENCH_PROGRAM]
set -euo pipefail

size_mib=${1:-256}
program=${2:-$(dirname "$0")/../../build-bench/bench/bench-core-ops-recovery}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ -x $program ]]; then
  KX_BENCH_MIB=$size_mib "$program" --benchmark_min_time=1
else
  echo "bench-core-ops-recovery not found at $program (make bench builds it)" >&2
fi
if command -v par2 >/dev/null; then
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/volume.bin"
  echo "par2 create -r5 of $size_mib MiB (load $(cut -d' ' -f1-3 /proc/loadavg)):"
  /usr/bin/time -f '%e s, %M KiB peak' par2 create -q -r5 "$work/volume.bin" >/dev/null
else
  echo "par2 is not installed (tools/setup installs it)" >&2
fi
