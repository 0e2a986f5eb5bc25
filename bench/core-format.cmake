# Archive writing throughput on a mixed corpus, unencrypted and with each cipher suite;
# bench/core-format/writer-vs-zstd sets the zstd program and tar | zstd beside it.
kx_benchmark(bench-core-format-writer SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-format/writer_bench.cpp
             DEPS core-format)
# Reading and verifying entries of one archive on 1, 2 and 8 threads; bench/core-format/reader-vs-zstd
# sets `zstd -d -T1` beside it on the same corpus.
kx_benchmark(bench-reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-format/reader_bench.cpp DEPS core-format)
