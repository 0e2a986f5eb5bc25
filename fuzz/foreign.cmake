# Arbitrary bytes read as a stream of helper-protocol frames, each decoded by every frame set
# and its value by every record decoder.
kx_fuzzer(fuzz-proto SOURCES ${CMAKE_CURRENT_LIST_DIR}/proto_fuzz.cpp DEPS foreign-proto)

# Arbitrary bytes read as a 7z archive: headers parsed, every entry's folder decoded.
kx_fuzzer(fuzz-sevenzip-reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/sevenzip_reader_fuzz.cpp DEPS foreign-sevenzip-read)

# The same through the archive library's memory reader and our 7z format module laid over its own.
kx_fuzzer(fuzz-sevenzip-libarchive SOURCES ${CMAKE_CURRENT_LIST_DIR}/sevenzip_libarchive_fuzz.cpp DEPS kx::libarchive)
