kx_benchmark(recovery-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/recovery_bench.cpp DEPS core-recovery)
