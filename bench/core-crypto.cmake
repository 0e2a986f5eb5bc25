# Throughput of BLAKE3, SHA-256 and the two AEAD constructions; bench/crypto-vs-b3sum compares
# the BLAKE3 figure with b3sum on the same file.
kx_benchmark(bench-crypto SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_bench.cpp DEPS core-crypto)
# Per-chunk cost of sealing entry data with the chunk key prepared once per entry.
kx_benchmark(bench-seal SOURCES ${CMAKE_CURRENT_LIST_DIR}/seal_bench.cpp DEPS core-crypto)
