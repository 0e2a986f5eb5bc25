kx_benchmark(recovery-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/recovery_bench.cpp DEPS core-recovery)
kx_benchmark(recovery-area-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/recovery_area_bench.cpp DEPS core-recovery)
