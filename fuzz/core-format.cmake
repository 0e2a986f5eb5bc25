# Arbitrary bytes read as TLV groups.
kx_fuzzer(fuzz-tlv SOURCES ${CMAKE_CURRENT_LIST_DIR}/tlv_fuzz.cpp DEPS core-format)
