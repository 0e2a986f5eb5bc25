# The picker's listing of a folder of 100,000 entries beside `ls -lU` of the same folder, both
# in every round, with the ratio of their times.
kx_benchmark(bench-app-picker SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/picker_bench.cpp DEPS app-picker app-probe)
