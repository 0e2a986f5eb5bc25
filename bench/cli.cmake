# `kestrix list` (text and --json) of archives of 100,000 and 1,000,000 entries beside GNU
# `tar -tvf` of a tar of the same entries; each in its own process, with its time and peak memory.
kx_benchmark(bench-cli-list SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli/list_bench.cpp DEPS core-format registry)
if(TARGET kestrix)
  add_dependencies(bench-cli-list kestrix)
  target_compile_definitions(bench-cli-list PRIVATE KX_BIN_DIR="$<TARGET_FILE_DIR:kestrix>")
endif()
