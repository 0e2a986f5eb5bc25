# Chunk encoding throughput per compression mode; bench/core-codec/codec-vs-zstd sets the zstd
# program beside it on the same corpus.
kx_benchmark(bench-core-codec SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-codec/codec_bench.cpp
             DEPS core-codec PkgConfig::tomlplusplus)
