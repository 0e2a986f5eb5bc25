# libarchive 3.7.4 from Debian trixie's source package (fetched by tools/fetch-libarchive), built
# as a static library with our overlay files laid over its own: our liblzma-named header and PPMd
# records from clean-codecs/ffi/, the C files in foreign/libarchive/ and our 7z writer's and
# reader's adapters (foreign/sevenzip/). Quoted includes resolve beside the including file first,
# so a same-named overlay replaces the stock file everywhere.
#
# Gives the target kx::libarchive.

set(kx_libarchive_want 3.7.4)

set(KX_LIBARCHIVE_SOURCE_DIR "$ENV{KX_LIBARCHIVE_SOURCE_DIR}" CACHE PATH
    "An unpacked libarchive ${kx_libarchive_want} source tree (default: build/_deps/libarchive)")
if(KX_LIBARCHIVE_SOURCE_DIR)
  set(kx_libarchive_src ${KX_LIBARCHIVE_SOURCE_DIR})
else()
  set(kx_libarchive_src ${PROJECT_SOURCE_DIR}/build/_deps/libarchive)
endif()
if(NOT EXISTS ${kx_libarchive_src}/libarchive/archive.h)
  message(FATAL_ERROR "No libarchive source in ${kx_libarchive_src}: run tools/fetch-libarchive "
                      "or set KX_LIBARCHIVE_SOURCE_DIR to an unpacked tree")
endif()
file(STRINGS ${kx_libarchive_src}/libarchive/archive.h kx_libarchive_version_line
     REGEX "^#define[ \t]+ARCHIVE_VERSION_ONLY_STRING")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" kx_libarchive_version "${kx_libarchive_version_line}")
if(NOT kx_libarchive_version STREQUAL kx_libarchive_want)
  message(FATAL_ERROR "libarchive in ${kx_libarchive_src} is version '${kx_libarchive_version}'; "
                      "the build needs ${kx_libarchive_want}")
endif()

# Our own copy of the tree, so the overlays never touch the fetched one.
set(kx_libarchive_copy ${PROJECT_BINARY_DIR}/_deps/libarchive-src)
file(COPY ${kx_libarchive_src}/ DESTINATION ${kx_libarchive_copy}
     PATTERN ".git" EXCLUDE PATTERN "debian" EXCLUDE PATTERN "*.uu" EXCLUDE)
set(kx_libarchive_overlays
  ${PROJECT_SOURCE_DIR}/clean-codecs/ffi/lzma.h
  ${PROJECT_SOURCE_DIR}/clean-codecs/ffi/archive_ppmd7_private.h
  ${PROJECT_SOURCE_DIR}/clean-codecs/ffi/archive_ppmd8_private.h
  ${PROJECT_SOURCE_DIR}/foreign/libarchive/archive_ppmd7.c
  ${PROJECT_SOURCE_DIR}/foreign/libarchive/archive_ppmd8.c
  ${PROJECT_SOURCE_DIR}/foreign/libarchive/archive_write_add_filter_xz.c
  ${PROJECT_SOURCE_DIR}/foreign/libarchive/archive_read_support_filter_gzip.c
  ${PROJECT_SOURCE_DIR}/foreign/libarchive/archive_write_add_filter_zstd.c
  ${PROJECT_SOURCE_DIR}/foreign/sevenzip/archive_write_set_format_7zip.c
  ${PROJECT_SOURCE_DIR}/foreign/sevenzip/archive_read_support_format_7zip.c)
foreach(overlay IN LISTS kx_libarchive_overlays)
  get_filename_component(name ${overlay} NAME)
  configure_file(${overlay} ${kx_libarchive_copy}/libarchive/${name} COPYONLY)
endforeach()

# NOTES' options: nettle for zip encryption (OpenSSL 3 opens its configuration files at first use,
# which the sandbox refuses), LZMA on against our entry points, nothing the helper cannot use.
foreach(option
    ENABLE_NETTLE ENABLE_LZMA ENABLE_ZLIB ENABLE_BZip2 ENABLE_LZ4 ENABLE_ZSTD ENABLE_ICONV)
  set(${option} ON CACHE BOOL "libarchive option" FORCE)
endforeach()
foreach(option
    ENABLE_OPENSSL ENABLE_MBEDTLS ENABLE_LIBB2 ENABLE_LZO ENABLE_LIBXML2 ENABLE_EXPAT
    ENABLE_PCREPOSIX ENABLE_PCRE2POSIX ENABLE_LIBGCC ENABLE_CNG ENABLE_ACL ENABLE_XATTR
    ENABLE_TAR ENABLE_CPIO ENABLE_CAT ENABLE_UNZIP ENABLE_TEST ENABLE_COVERAGE ENABLE_INSTALL
    ENABLE_WERROR BUILD_SHARED_LIBS)
  set(${option} OFF CACHE BOOL "libarchive option" FORCE)
endforeach()

# FindLibLZMA is pointed at our header and our entry-point library. Its probes for encoder
# symbols would fail against a decoder-only library, so their answers are given.
set(LIBLZMA_INCLUDE_DIR ${kx_libarchive_copy}/libarchive CACHE PATH "our lzma.h" FORCE)
set(LIBLZMA_LIBRARY kx_lzma_link CACHE STRING "our liblzma-named entry points" FORCE)
foreach(probe LIBLZMA_HAS_AUTO_DECODER LIBLZMA_HAS_EASY_ENCODER LIBLZMA_HAS_LZMA_PRESET)
  set(${probe} ON CACHE BOOL "answered for our entry points" FORCE)
endforeach()

# libarchive's configure asks a few hundred questions of the C library's headers (HAVE_*,
# SIZEOF_*), and they take most of a configure's time. The answers are the same for every
# compiler on the machine, so each build tree writes them down here, and `make test` hands them to
# its second build tree (cmake -C) instead of asking again.
set(kx_libarchive_probes ${PROJECT_BINARY_DIR}/libarchive-probes.cmake)
get_cmake_property(kx_cache_before_libarchive CACHE_VARIABLES)

# Third-party code: its warnings are not ours to fix, and our sanitizer and -Werror flags stay off.
block()
  set(CMAKE_C_FLAGS "${CMAKE_C_FLAGS} -w")
  set(CMAKE_UNITY_BUILD OFF)
  set(CMAKE_WARN_DEPRECATED OFF CACHE BOOL "" FORCE)
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  add_subdirectory(${kx_libarchive_copy} ${PROJECT_BINARY_DIR}/_deps/libarchive-build EXCLUDE_FROM_ALL)
endblock()

# Only a first configure sees the probes arrive; a later one keeps the file it wrote.
get_cmake_property(kx_libarchive_probed CACHE_VARIABLES)
list(REMOVE_ITEM kx_libarchive_probed ${kx_cache_before_libarchive})
# The probes' own answers, not what find modules note about themselves.
list(FILTER kx_libarchive_probed EXCLUDE REGEX "^_?CMAKE_|-ADVANCED$|^FIND_PACKAGE_MESSAGE_DETAILS_")
if(kx_libarchive_probed)
  set(kx_probe_lines "# libarchive's probe answers from ${PROJECT_BINARY_DIR}, for cmake -C.\n")
  foreach(probe IN LISTS kx_libarchive_probed)
    get_property(kx_probe_type CACHE ${probe} PROPERTY TYPE)
    if(kx_probe_type STREQUAL "INTERNAL")
      string(APPEND kx_probe_lines "set(${probe} [==[$CACHE{${probe}}]==] CACHE INTERNAL \"\")\n")
    endif()
  endforeach()
  file(WRITE ${kx_libarchive_probes} "${kx_probe_lines}")
endif()

add_library(kx_libarchive INTERFACE)
target_link_libraries(kx_libarchive INTERFACE archive_static)
target_include_directories(kx_libarchive SYSTEM INTERFACE ${kx_libarchive_copy}/libarchive)
add_library(kx::libarchive ALIAS kx_libarchive)
# libarchive links our entry points through this target, which carries no compile options of ours
# (no sanitizer, warning or include flags) into the third-party sources. The PPMd tables are
# referenced from inside the archive, so they link after it too.
add_library(kx_lzma_link INTERFACE)
target_link_libraries(kx_lzma_link INTERFACE $<LINK_ONLY:clean-codecs-lzma-api>)
target_link_libraries(archive_static $<LINK_ONLY:clean-codecs-ppmd-api>)
# Our gzip read filter inflates with ISA-L.
pkg_check_modules(isal REQUIRED IMPORTED_TARGET libisal)
target_link_libraries(archive_static PkgConfig::isal)
# Our 7z writer's and reader's adapters include their C interfaces by repository path and link
# their cores.
target_include_directories(archive_static PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(archive_static $<LINK_ONLY:foreign-sevenzip> $<LINK_ONLY:foreign-sevenzip-read>)
