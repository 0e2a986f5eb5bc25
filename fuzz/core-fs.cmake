# Untrusted names and paths from archives: path and link checks, name mapping, name risks.
add_executable(fuzz-core-fs-names ${CMAKE_CURRENT_LIST_DIR}/core-fs/names_fuzz.cpp)
target_compile_options(fuzz-core-fs-names PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz-core-fs-names PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz-core-fs-names PRIVATE core-fs)
# Coverage and sanitizers inside the library too, so the fuzzer sees the code it explores.
target_compile_options(core-fs PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
