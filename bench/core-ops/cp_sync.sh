#!/bin/sh
# Copies N files of 4 KiB with cp and one sync, for comparison with the journal's flushed
# intent/done pairs per second (bench-core-ops). Usage: cp_sync.sh [N] (default 1000).
set -eu
n=${1:-1000}
dir=$(mktemp -d "${TMPDIR:-/tmp}/kx-cp-sync-XXXXXX")
trap 'rm -rf "$dir"' EXIT
head -c 4096 /dev/urandom > "$dir/source"
mkdir "$dir/out"
start=$(date +%s%N)
i=0
while [ "$i" -lt "$n" ]; do
  cp "$dir/source" "$dir/out/$i"
  i=$((i + 1))
done
sync
end=$(date +%s%N)
ns=$((end - start))
echo "cp of $n files of 4 KiB plus sync: $((ns / 1000000)) ms, $((n * 1000000000 / ns)) files/s"
