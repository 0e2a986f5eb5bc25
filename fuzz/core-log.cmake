# Arbitrary bytes read as the last line of an operation log.
kx_fuzzer(fuzz-log-summary SOURCES ${CMAKE_CURRENT_LIST_DIR}/core-log/summary_fuzz.cpp
          DEPS core-log)
