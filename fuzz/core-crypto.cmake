# Arbitrary bytes opened as sealed pieces, key slots, slot parameters and hidden heads.
kx_fuzzer(fuzz-crypto-open SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_open_fuzz.cpp DEPS core-crypto)
