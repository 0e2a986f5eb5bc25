# The source scan over 100,000 entries beside find and du on the same tree, and the size
# estimate on the writer benchmark's corpus (KX_ESTIMATE_CORPUS, a folder from
# bench-core-format-writer --write-corpus=DIR).
kx_benchmark(bench-core-ops-scan SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/scan_bench.cpp DEPS core-ops)
