# .lzma and raw LZMA2 decoding throughput; bench/clean-codecs/lzma-vs-xz sets xz beside it.
kx_benchmark(bench-clean-codecs SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/lzma_bench.cpp DEPS clean-codecs)
# Raw filter chains and the x86 converter alone; bench/clean-codecs/chain-vs-xz sets xz beside it.
kx_benchmark(bench-clean-codecs-chain SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/chain_bench.cpp DEPS clean-codecs)
# PPMd7 through libarchive's entry table; bench/clean-codecs/ppmd-vs-7zz sets 7-Zip beside it.
kx_benchmark(bench-clean-codecs-ppmd SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/ppmd_bench.cpp DEPS clean-codecs-ppmd-api)
# .xz files through the liblzma-named entry points; bench/clean-codecs/xz-vs-xz sets xz beside it.
kx_benchmark(bench-clean-codecs-xz SOURCES ${CMAKE_CURRENT_LIST_DIR}/clean-codecs/xz_bench.cpp DEPS clean-codecs-lzma-api)
