# Undo journal lines per second, with and without the flush each line pays for.
kx_benchmark(bench-core-ops SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/journal_bench.cpp
             DEPS core-ops benchmark::benchmark_main)
# The source scan over 100,000 entries beside find and du on the same tree, and the size
# estimate on the writer benchmark's corpus (KX_ESTIMATE_CORPUS, a folder from
# bench-core-format-writer --write-corpus=DIR).
kx_benchmark(bench-core-ops-scan SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/scan_bench.cpp DEPS core-ops)
# The undo operation taking back 1,000 created files of 1 MiB with their hashes, beside b3sum
# reading the same files.
kx_benchmark(bench-core-ops-undo SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/undo_bench.cpp
             DEPS core-ops)
# The 5 % recovery record of one 256 MiB volume in memory and through the scratch file;
# bench/core-ops/rs_recovery_par2.sh runs it beside par2.
kx_benchmark(bench-core-ops-recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/rs_recovery_bench.cpp DEPS core-ops)
# One parity volume for three data volumes written and used to rebuild a deleted one, beside b3sum
# of the volumes; bench/core-ops/parity_par2.sh adds par2 on the same volumes.
kx_benchmark(bench-core-ops-parity SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/parity_bench.cpp DEPS core-ops)
# Creating an archive of the writer benchmark's corpus (KX_CREATE_CORPUS) in the modes normal
# and fast; bench/core-ops/create-vs-tar runs it beside tar | zstd and 7zz.
kx_benchmark(bench-core-ops-create SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/create_bench.cpp DEPS core-ops)
# The test operation on the 1 GiB corpus archive with 1, 2 and 8 workers beside the reader's own
# verification; bench/core-ops/inspect-vs-zstd adds `zstd -t -T0` and b3sum of the same corpus.
kx_benchmark(bench-core-ops-inspect SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/inspect_bench.cpp DEPS core-ops)
# Extraction planning of 100,000 entries with a selection and the name risks, own archive and
# foreign listing, beside `bsdtar -tf` of a tar of the same tree.
kx_benchmark(bench-core-ops-extract-plan SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/extract_plan_bench.cpp
             DEPS core-ops)
# Splitting a 1 GiB archive anew into 700 MiB volumes with records, verified and committed,
# beside cp of the same volume files followed by b3sum of the copies, in MB/s.
kx_benchmark(bench-core-ops-resplit SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/resplit_bench.cpp DEPS core-ops)
# Extraction of the 1 GiB mixed corpus and of 10,000 files of 4 KiB, each followed by sync;
# bench/core-ops/extract-vs-tar adds tar -I zstd -xf and bsdtar -xf of the same files.
kx_benchmark(bench-core-ops-extract SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/extract_bench.cpp DEPS core-ops)
