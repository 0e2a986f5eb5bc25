# The generator of the benchmark corpora as files: the many-small-files case and the mixed
# corpus by kind of content (bench/corpus.hpp); bench/cli/pack-vs-tar packs both.
kx_benchmark(bench-corpus SOURCES ${CMAKE_CURRENT_LIST_DIR}/corpus_main.cpp)
target_include_directories(bench-corpus PRIVATE ${PROJECT_SOURCE_DIR})
