# Name risks over a plan's worth of names.
kx_benchmark(bench-core-fs SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-fs/risks_bench.cpp
             DEPS core-fs benchmark::benchmark_main)
