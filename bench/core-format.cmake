# Archive writing throughput on a mixed corpus, unencrypted and with each cipher suite;
# bench/core-format/writer-vs-zstd sets the zstd program and tar | zstd beside it.
kx_benchmark(bench-core-format-writer SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-format/writer_bench.cpp
             DEPS core-format)
