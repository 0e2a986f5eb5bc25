# Untrusted names and paths from archives: path and link checks, name mapping, name risks.
kx_fuzzer(fuzz-core-fs-names SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-fs/names_fuzz.cpp DEPS core-fs)
