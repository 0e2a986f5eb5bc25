add_executable(registry-bench ${CMAKE_CURRENT_LIST_DIR}/registry_messages.cpp)
target_link_libraries(registry-bench PRIVATE registry benchmark::benchmark_main)
