# Rendering, plural counts and parsing of the message catalogues; reading the format table.
kx_benchmark(registry-bench
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_messages.cpp ${CMAKE_CURRENT_LIST_DIR}/registry_format.cpp
             DEPS registry benchmark::benchmark_main)
