# The record-reading engine on arbitrary TOML text, in both dialects.
kx_fuzzer(fuzz-record-reading SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_reading_fuzz.cpp DEPS registry)
