# Arbitrary bytes read as a recovery header.
kx_fuzzer(fuzz-recovery-header SOURCES ${CMAKE_CURRENT_LIST_DIR}/recovery_header_fuzz.cpp
          DEPS core-recovery PkgConfig::sodium)
