# Undo journal lines per second, with and without the flush each line pays for.
kx_benchmark(bench-core-ops SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-ops/journal_bench.cpp
             DEPS core-ops benchmark::benchmark_main)
