# Throughput of BLAKE3, SHA-256 and the two AEAD constructions; bench/crypto-vs-b3sum compares
# the BLAKE3 figure with b3sum on the same file.
kx_benchmark(bench-crypto SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_bench.cpp DEPS core-crypto)
