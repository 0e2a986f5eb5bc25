# BLAKE3: the official C implementation shipped by Debian's librust-blake3-dev, compiled from its
# installed folder with the x86-64 assembly kernels and the library's own runtime dispatch.
# Nothing of it is copied into this repository.
set(KX_BLAKE3_DIR "" CACHE PATH "Folder holding blake3.h and blake3.c (the package's c/ folder)")
if(NOT KX_BLAKE3_DIR)
  file(GLOB kx_blake3_candidates LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
  if(kx_blake3_candidates)
    # The newest installed version wins.
    list(SORT kx_blake3_candidates COMPARE NATURAL ORDER DESCENDING)
    list(GET kx_blake3_candidates 0 kx_blake3_found)
    set(KX_BLAKE3_DIR "${kx_blake3_found}" CACHE PATH "" FORCE)
  endif()
endif()
if(NOT KX_BLAKE3_DIR OR NOT EXISTS "${KX_BLAKE3_DIR}/blake3.h" OR NOT EXISTS "${KX_BLAKE3_DIR}/blake3.c")
  message(FATAL_ERROR
    "BLAKE3 C sources not found (looked in /usr/share/cargo/registry/blake3-*/c). "
    "Install the Debian package librust-blake3-dev (tools/setup does) or set KX_BLAKE3_DIR.")
endif()

set(kx_blake3_sources blake3.c blake3_dispatch.c blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND kx_blake3_sources
    blake3_sse2_x86-64_unix.S blake3_sse41_x86-64_unix.S
    blake3_avx2_x86-64_unix.S blake3_avx512_x86-64_unix.S)
else()
  # No assembly for this processor: the portable kernel only.
  set(kx_blake3_defines BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
list(TRANSFORM kx_blake3_sources PREPEND "${KX_BLAKE3_DIR}/")

# Third-party code: built without our warning flags and sanitizers, included as a system header.
add_library(kx_blake3 STATIC ${kx_blake3_sources})
target_compile_definitions(kx_blake3 PRIVATE ${kx_blake3_defines})
target_include_directories(kx_blake3 SYSTEM PUBLIC "${KX_BLAKE3_DIR}")
set_target_properties(kx_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
message(STATUS "BLAKE3 from ${KX_BLAKE3_DIR}")
