# Arbitrary bytes read as TLV groups.
kx_fuzzer(fuzz-tlv SOURCES ${CMAKE_CURRENT_LIST_DIR}/tlv_fuzz.cpp DEPS core-format)
# Arbitrary bytes decoded as a plain index.
kx_fuzzer(fuzz-index-decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/index_decode_fuzz.cpp DEPS core-format)
# Arbitrary bytes read as each container record: fixed records, header, key slot, trailer, parity header.
kx_fuzzer(fuzz-records SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_fuzz.cpp DEPS core-format)
# Arbitrary bytes opened as an archive (one or two volume files), without a password and with a
# fixed one, and every entry that opens verified.
kx_fuzzer(fuzz-reader-open SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_open_fuzz.cpp DEPS core-format)
