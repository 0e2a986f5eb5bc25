# Arbitrary bytes read as TLV groups.
kx_fuzzer(fuzz-tlv SOURCES ${CMAKE_CURRENT_LIST_DIR}/tlv_fuzz.cpp DEPS core-format)
# Arbitrary bytes read as each container record: fixed records, header, key slot, trailer, parity header.
kx_fuzzer(fuzz-records SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_fuzz.cpp DEPS core-format)
