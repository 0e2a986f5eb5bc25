# The LZMA, LZMA2, .lzma and .xz decoders on arbitrary bytes, fed whole and in pieces.
kx_fuzzer(fuzz-lzma-decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/lzma_fuzz.cpp DEPS clean-codecs)
kx_fuzzer(fuzz-lzma2-decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/lzma2_fuzz.cpp DEPS clean-codecs)
kx_fuzzer(fuzz-alone-decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/alone_fuzz.cpp DEPS clean-codecs)
kx_fuzzer(fuzz-xz-decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/xz_fuzz.cpp DEPS clean-codecs)

# The same decoders beside Debian's liblzma. liblzma is linked into this test program only; it
# links the C++ decoders directly, never entry points of ours under liblzma's names.
pkg_check_modules(liblzma IMPORTED_TARGET liblzma)
if(liblzma_FOUND)
  kx_fuzzer(fuzz-lzma-vs-liblzma SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/liblzma_differential_fuzz.cpp
            DEPS clean-codecs PkgConfig::liblzma)
else()
  message(STATUS "liblzma-dev is absent: fuzz-lzma-vs-liblzma is not built (tools/setup installs it)")
endif()

# The filter chain (delta and branch stages in front of LZMA2 or LZMA1) and the four-stream x86
# converter's C entry point on arbitrary streams and output sizes.
kx_fuzzer(fuzz-chain-decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/chain_fuzz.cpp DEPS clean-codecs)
kx_fuzzer(fuzz-bcj2-decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/bcj2_fuzz.cpp DEPS clean-codecs)

# The PPMd7 (7-Zip and RAR range decoders) and PPMd8 decoding steps through libarchive's tables.
kx_fuzzer(fuzz-ppmd7-decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/ppmd7_fuzz.cpp DEPS clean-codecs-ppmd-api)
kx_fuzzer(fuzz-ppmd8-decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/ppmd8_fuzz.cpp DEPS clean-codecs-ppmd-api)
