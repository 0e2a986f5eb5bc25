# The picker's listing of a folder of 100,000 entries beside `ls -lU` of the same folder, and the
# same folder opened through the picker's screen (listing and first paint, offscreen) beside
# `ls -l`, both in every round, with the ratio of their times.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg)
kx_benchmark(bench-app-picker SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/picker_bench.cpp
             DEPS app-picker app-probe app-model app-shell)
# The folder tree of a listing of 1,000,000 entries built and searched, beside `sort -f` and
# `grep -Fic` on the same names; each build and tool in its own process, with time and peak memory.
kx_benchmark(bench-app-tree SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/tree_bench.cpp DEPS app-tree)
# Browsing a listing of 1,000,000 entries: the search and 1,000 selection steps through its
# 1,000,000 hits, beside `grep -ciF` on the same names in the same rounds, with the ratio.
kx_benchmark(bench-app-browser SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/browser_bench.cpp DEPS app-tree)
# The backend's file checksum of 1 GiB beside `sha256sum`, and its scan of 200,000 files beside
# `du -sb` and `find | wc -l`, every tool in every round.
kx_benchmark(bench-app-backend SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/backend_bench.cpp DEPS app-backend)
# The window's archive table at 100,000 and 1,000,000 entries, flat and deep: a listing's first
# paint, a keystroke in the search and a scroll frame, beside a QTableView over a
# QStandardItemModel behind QSortFilterProxyModel::setFilterFixedString in the same run; and the
# peak resident memory while the preview decodes its image bombs.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg)
kx_benchmark(bench-app-table SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/table_bench.cpp DEPS app-shell app-probe)
