# Rendering, plural counts and parsing of the message catalogues.
kx_benchmark(registry-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_messages.cpp
             DEPS registry benchmark::benchmark_main)
