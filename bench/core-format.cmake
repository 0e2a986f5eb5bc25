# Reading and verifying entries of one archive on 1, 2 and 8 threads; bench/core-format/reader-vs-zstd
# sets `zstd -d -T1` beside it on the same corpus.
kx_benchmark(bench-reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-format/reader_bench.cpp DEPS core-format)
