# Arbitrary bytes decoded as a stored chunk.
kx_fuzzer(fuzz-chunk-decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-codec/chunk_decode_fuzz.cpp DEPS core-codec)
