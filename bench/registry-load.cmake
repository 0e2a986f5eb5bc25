# The whole registry load of the embedded tables alone, as each program start does it.
kx_benchmark(registry-load-bench
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_load.cpp
             DEPS registry benchmark::benchmark_main)
