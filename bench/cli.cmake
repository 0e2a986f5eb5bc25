# A listing of 1,000,000 entries printed as text and as JSON, beside `bsdtar -tvf` listing a
# tar archive of as many entries; each in its own process, with its time and peak memory.
kx_benchmark(bench-cli-list SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli/list_bench.cpp DEPS cli)
