# Operation logs written from many threads at once, and the history read over many logs.
kx_benchmark(bench-core-log SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-log/log_bench.cpp
             DEPS core-log benchmark::benchmark_main)
