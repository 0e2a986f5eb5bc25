# Arbitrary bytes read as a recovery header.
kx_fuzzer(fuzz-recovery-header SOURCES ${CMAKE_CURRENT_LIST_DIR}/recovery_header_fuzz.cpp
          DEPS core-recovery PkgConfig::sodium)

# Arbitrary bytes read as a file ending in a recovery area, opened, scanned and repaired.
kx_fuzzer(fuzz-recovery-area SOURCES ${CMAKE_CURRENT_LIST_DIR}/recovery_area_fuzz.cpp
          DEPS core-recovery PkgConfig::sodium)
