# Parsing the embedded defaults table and reading it into the typed settings record.
kx_benchmark(registry-defaults-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_defaults.cpp
             DEPS registry)
