add_executable(recovery-bench ${CMAKE_CURRENT_LIST_DIR}/recovery_bench.cpp)
target_link_libraries(recovery-bench PRIVATE core-recovery benchmark::benchmark)
