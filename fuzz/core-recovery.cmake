add_executable(fuzz-recovery-header ${CMAKE_CURRENT_LIST_DIR}/recovery_header_fuzz.cpp)
target_link_libraries(fuzz-recovery-header PRIVATE core-recovery PkgConfig::sodium)
target_compile_options(fuzz-recovery-header PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz-recovery-header PRIVATE -fsanitize=fuzzer,address,undefined)
# Coverage feedback needs the library instrumented too.
target_compile_options(core-recovery PRIVATE -fsanitize=fuzzer-no-link)
