# 1 GiB moved as 256 KiB data frames through a pipe (framed writing and reading), beside cat
# copying 1 GiB through a pipe in the same run.
kx_benchmark(bench-foreign-pipe SOURCES ${CMAKE_CURRENT_LIST_DIR}/foreign/pipe_bench.cpp
             DEPS foreign-proto benchmark::benchmark_main)
