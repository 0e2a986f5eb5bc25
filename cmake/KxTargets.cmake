# Static libraries are thin archives: they name their object files rather than hold a second
# copy of each, which spares a sanitizer build a good part of its disk.
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# A compile check (KX_COMPILE_CHECK): the compiler reads every source in full, templates
# instantiated and warnings reported, but generates no code; objects, libraries and programs are
# empty stand-ins, so nothing of it can run. `make test` checks the second compiler this way.
# With KX_COMPILE_CHECK_CODE the compiler generates code as well, written to the null device:
# warnings that only the optimiser's analyses find (-Wmaybe-uninitialized at -O2) show then.
if(KX_COMPILE_CHECK)
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
  if(KX_COMPILE_CHECK_CODE)
    set(kx_check_output "-c <SOURCE> -o /dev/null")
  else()
    set(kx_check_output "-fsyntax-only <SOURCE>")
  endif()
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILE_OBJECT
        "<CMAKE_${lang}_COMPILER> <DEFINES> <INCLUDES> <FLAGS> ${kx_check_output} && touch <OBJECT>")
  endforeach()
  set(CMAKE_ASM_COMPILE_OBJECT "touch <OBJECT>")
  foreach(lang C CXX ASM)
    set(CMAKE_${lang}_ARCHIVE_CREATE "touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "")
    set(CMAKE_${lang}_LINK_EXECUTABLE "touch <TARGET>")
    set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "touch <TARGET>")
    set(CMAKE_${lang}_CREATE_SHARED_MODULE "touch <TARGET>")
  endforeach()
endif()

# Warnings and sanitizers apply to our own targets only, through this interface library.
add_library(kx_options INTERFACE)
target_compile_options(kx_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow>)
# Sanitizer builds of the table-heavy test programs carry millions of relative relocations;
# packing them keeps each test process's start-up short (every test runs in its own process).
# lld links a sanitizer build several times faster; version 14 cannot pack relocations, but the
# test programs are not position-independent, and the others start no slower for it.
option(KX_LLD "Link with lld-14" OFF)
if(KX_LLD)
  target_link_options(kx_options INTERFACE -fuse-ld=lld-14)
else()
  target_link_options(kx_options INTERFACE -Wl,-z,pack-relative-relocs)
endif()
# A program loads only the shared libraries it calls into, and the linker optimises the hash
# tables the loader looks symbols up in: both shorten every start.
target_link_options(kx_options INTERFACE -Wl,-O1 -Wl,--as-needed)
if(KX_WERROR)
  target_compile_options(kx_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
# A batched build (CMAKE_UNITY_BUILD) compiles each source as an included file, where g++ warns
# about every class of a source that holds a type of that source's anonymous namespace.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kx_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
if(KX_SANITIZE)
  set(kx_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(kx_options INTERFACE ${kx_san})
  target_link_options(kx_options INTERFACE ${kx_san})
  # The tests start the sanitized programs (kestrix, the helper, the window) hundreds of times,
  # and position-independent, each spends more than half its start relocating a million pointers
  # in the sanitizers' data. This build is never installed, so its programs, like the test
  # programs, give up address randomisation for a start twice as fast.
  target_link_options(kx_options INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(KX_TSAN)
  if(KX_SANITIZE)
    message(FATAL_ERROR "KX_TSAN and KX_SANITIZE cannot be combined")
  endif()
  set(kx_tsan -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(kx_options INTERFACE ${kx_tsan})
  target_link_options(kx_options INTERFACE ${kx_tsan})
endif()
if(KX_FUZZ AND KX_FUZZ_INSTRUMENT)
  # Every library of ours carries coverage instrumentation, so a fuzzer sees inside whatever it
  # links; the fuzz programs themselves add the libFuzzer runtime (fuzz/CMakeLists.txt).
  set(kx_fuzz_san -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_compile_options(kx_options INTERFACE ${kx_fuzz_san})
  target_link_options(kx_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(kx_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)

# kx_component(<name> SOURCES ... [DEPS ...]) — the static library of one component folder.
function(kx_component name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_link_libraries(${name} PUBLIC kx_options ${arg_DEPS})
endfunction()

# The test programs share one precompiled header of the big third-party headers (gtest and gmock
# alone take some 4 s to parse in every test file). The programs that reuse it must be compiled
# with its flags and definitions, so every test program links the libraries that bring them.
if(KX_TESTS)
  set(kx_test_pch_libs GTest::gmock GTest::gtest fmt::fmt PkgConfig::tomlplusplus
      nlohmann_json::nlohmann_json)
  file(WRITE ${PROJECT_BINARY_DIR}/kx_test_pch.cpp "// the shared precompiled header of the tests\n")
  add_library(kx_test_pch OBJECT ${PROJECT_BINARY_DIR}/kx_test_pch.cpp)
  target_link_libraries(kx_test_pch PRIVATE kx_options ${kx_test_pch_libs})
  # -pthread defines _REENTRANT; some components bring it (libsecret's flags), so all have it.
  target_compile_options(kx_test_pch PRIVATE -pthread)
  target_precompile_headers(kx_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <fmt/format.h> <toml++/toml.h> <nlohmann/json.hpp>)
endif()

# kx_tests(<component> SOURCES ... [DEPS ...] [PCH <target>] [OWN_MAIN]) — one test program per
# component. Each test suite is one CTest entry (cmake/KxSuiteTests.cmake), so `ctest -R <Suite>`
# selects. PCH names another precompiled header to reuse (one made with the same flags, such as
# the Qt tests' own); OWN_MAIN leaves out gtest's main for a program that brings its own.
function(kx_tests component)
  cmake_parse_arguments(arg "OWN_MAIN" "PCH" "SOURCES;DEPS" ${ARGN})
  if(NOT KX_TESTS)
    return()
  endif()
  set(exe ${component}-tests)
  add_executable(${exe} ${arg_SOURCES})
  set(main GTest::gtest_main)
  if(arg_OWN_MAIN)
    set(main GTest::gtest)
  endif()
  target_link_libraries(${exe} PRIVATE ${component} ${arg_DEPS} ${main} ${kx_test_pch_libs})
  if(NOT arg_PCH)
    set(arg_PCH kx_test_pch)
  endif()
  target_precompile_headers(${exe} REUSE_FROM ${arg_PCH})
  target_compile_options(${exe} PRIVATE -pthread)
  # Each test suite starts the program anew, and in a sanitizer build a position-independent
  # program spends a third of its start relocating millions of pointers in the sanitizers' data.
  # Test programs are never installed, so they give up address randomisation for a faster start.
  target_link_options(${exe} PRIVATE -no-pie)
  # C files among the sources (probes of a C interface) have no precompiled header to reuse.
  foreach(source IN LISTS arg_SOURCES)
    if(source MATCHES "\\.c$")
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                                       SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(KX_COMPILE_CHECK)
    return()
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake)
  add_custom_command(TARGET ${exe} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXE=$<TARGET_FILE:${exe}> -D CTEST_FILE=${ctest_file}
            -D WORKING_DIR=${PROJECT_SOURCE_DIR} -D SOURCE_DIR=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/KxSuiteTests.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # A program that was not built shows up as a failing entry rather than as no tests at all.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [=[${ctest_file}]=])\n  include([=[${ctest_file}]=])\n"
    "else()\n  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
