# 1 GiB moved as 256 KiB data frames through a pipe (framed writing and reading), beside cat
# copying 1 GiB through a pipe in the same run.
kx_benchmark(bench-foreign-pipe SOURCES ${CMAKE_CURRENT_LIST_DIR}/foreign/pipe_bench.cpp
             DEPS foreign-proto benchmark::benchmark_main)

# One listing or extraction through the client and the helper, timed beside bsdtar by
# bench/foreign/client-vs-bsdtar.
kx_benchmark(bench-foreign-client SOURCES ${CMAKE_CURRENT_LIST_DIR}/foreign/client_bench.cpp DEPS foreign)

# A tar.zst and a zip of one 200 MiB tree written through the adapter and the helper, beside
# bsdtar -cf with the same filter and level in the same run.
kx_benchmark(bench-foreign-create SOURCES ${CMAKE_CURRENT_LIST_DIR}/foreign/create_bench.cpp
             DEPS foreign-adapter benchmark::benchmark_main)
add_dependencies(bench-foreign-create kestrix-foreign)
target_compile_definitions(bench-foreign-create PRIVATE KX_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
