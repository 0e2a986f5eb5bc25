# Name risks over a plan's worth of names.
add_executable(bench-core-fs ${CMAKE_CURRENT_LIST_DIR}/core-fs/risks_bench.cpp)
target_link_libraries(bench-core-fs PRIVATE core-fs benchmark::benchmark benchmark::benchmark_main)
