# The two everyday commands: `make test` (set up, build, run every test) and `make demo`.
BUILD ?= build
SAN_BUILD ?= build-san
JOBS ?= $(shell nproc)
# Many suites spend much of their time waiting for the disk (every extraction and undo journal
# flushes its files and lines) or for the programs they start, so the tests run two to a core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_FLAGS ?=
# The test programs' precompiled header is cacheable by ccache only with these (README).
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: release setup configure build test configure-san configure-gcc-check configure-gcc-check-all gcc-check-all configure-gcc-o2-check gcc-o2-check configure-clang clang-check demo bench fuzz clean

setup:
	tools/setup

# The programs and their libraries, as a user builds them; the tests are `make test`'s.
configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_TESTS=OFF $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# CI and `make test` build every target once with clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors, and run every test in that build; then every
# header of ours is compiled on its own; then g++ 12 checks that every source of the libraries
# and programs compiles, warnings as errors too. Each test suite runs as one process
# (cmake/KxSuiteTests.cmake); the run ends with the time of each stage and the free disk space
# after it.
#
# Why this way round: with the sanitizers g++ takes two to three times as long as clang, and a
# g++ compile check (KX_COMPILE_CHECK: every source read in full, templates instantiated, no code
# generated) costs a fraction of a full g++ build. The fuzz targets need clang's libFuzzer, so only
# the clang build has them; the fuzzers' coverage instrumentation of every library is left to
# `make fuzz`. The benchmarks are never run under the sanitizers: `make gcc-check-all` compiles
# them, `make bench` builds and links them.
#
# CI machines can be short of disk, so the sanitizer build keeps line tables only (enough for
# the sanitizers' stack traces), and its folder is removed once its tests have passed;
# KEEP_SAN_BUILD=1 keeps it.
STAGES = build-stage-times.tsv
STAGE = tools/stage $(STAGES)
KEEP_SAN_BUILD ?= 0
# Both builds compile each target's sources in batches of 16, one compiler run per batch: most of
# a compile goes to the same headers, so this takes well under half the time of one run per
# source. Names in a source's anonymous namespace must therefore differ from those of the other
# sources of its target (the build says which clash). Everyday builds compile file by file.
BATCH_FLAGS = -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16
SAN_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DKX_SANITIZE=ON -DKX_WERROR=ON -DKX_TESTS=ON \
  -DKX_FUZZ=ON -DKX_FUZZ_INSTRUMENT=OFF -DKX_BENCH=OFF -DKX_LLD=ON $(BATCH_FLAGS)
# `make test`'s g++ check covers what g++ builds for users: the libraries and the programs. The
# tests and benchmarks, which only clang builds in CI, are checked by `make gcc-check-all`, which
# every change to them runs before it lands.
GCC_CHECK_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_C_FLAGS_DEBUG=-g0 \
  -DKX_WERROR=ON -DKX_TESTS=OFF -DKX_BENCH=OFF -DKX_COMPILE_CHECK=ON $(BATCH_FLAGS)
GCC_CHECK_ALL_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_C_FLAGS_DEBUG=-g0 \
  -DKX_WERROR=ON -DKX_TESTS=ON -DKX_BENCH=ON -DKX_COMPILE_CHECK=ON $(BATCH_FLAGS)
# The optimising g++ check: every source compiled as a release build compiles it (-O2, asserts
# off), the code thrown away. Some warnings (-Wmaybe-uninitialized above all) come only from the
# optimiser's analyses, so the check above cannot see them.
GCC_O2_CHECK_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DKX_WERROR=ON -DKX_TESTS=ON -DKX_BENCH=ON \
  -DKX_COMPILE_CHECK=ON -DKX_COMPILE_CHECK_CODE=ON $(BATCH_FLAGS)

# Most of a configure's time goes to libarchive's few hundred probes of the C library, whose
# answers do not depend on the compiler: the g++ tree takes them from the sanitizer tree's
# (PROBES_FROM, cmake/KxLibarchive.cmake) instead of asking again.
test:
	@rm -f $(STAGES)
	@$(STAGE) setup tools/setup
	@$(STAGE) configure $(MAKE) --no-print-directory configure-san configure-gcc-check PROBES_FROM=$(SAN_BUILD)
	@$(STAGE) sanitizer-build cmake --build $(SAN_BUILD) -j $(JOBS)
	@$(STAGE) tests sh -c 'cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(TEST_JOBS)'
	@$(STAGE) header-check env CXX=clang++ tools/header-check $(SAN_BUILD) $(JOBS)
	@[ "$(KEEP_SAN_BUILD)" = 1 ] || rm -rf $(SAN_BUILD)
	@$(STAGE) gcc-check cmake --build build-gcc-check -j $(JOBS)
	@$(STAGE) --report

configure-san:
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) -G Ninja $(SAN_FLAGS) $(CMAKE_FLAGS)

# A build tree whose libarchive probe answers a new tree may take (`make test` sets it).
PROBES_FROM ?=
PROBE_SEED = $(if $(wildcard $(PROBES_FROM)/libarchive-probes.cmake),-C $(PROBES_FROM)/libarchive-probes.cmake)

configure-gcc-check:
	CC=gcc CXX=g++ cmake $(PROBE_SEED) -S . -B build-gcc-check -G Ninja $(GCC_CHECK_FLAGS) $(CMAKE_FLAGS)

configure-gcc-check-all:
	CC=gcc CXX=g++ cmake -S . -B build-gcc-check-all -G Ninja $(GCC_CHECK_ALL_FLAGS) $(CMAKE_FLAGS)

# It also compiles every header of ours on its own with g++ (tools/header-check); `make test`
# does the same with clang++, whose precompiled headers make it cheap enough for CI.
gcc-check-all: setup configure-gcc-check-all
	cmake --build build-gcc-check-all -j $(JOBS)
	tools/header-check build-gcc-check-all $(JOBS)

configure-gcc-o2-check:
	CC=gcc CXX=g++ cmake -S . -B build-gcc-o2-check -G Ninja $(GCC_O2_CHECK_FLAGS) $(CMAKE_FLAGS)

gcc-o2-check: setup configure-gcc-o2-check
	cmake --build build-gcc-o2-check -j $(JOBS)

# The whole build with clang 14 alone, as the sanitizer build compiles it but without the sanitizers.
configure-clang:
	CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_C_FLAGS_DEBUG=-g0 -DKX_WERROR=ON -DKX_TESTS=ON -DKX_FUZZ=ON \
	  -DKX_FUZZ_INSTRUMENT=OFF -DKX_BENCH=ON $(CMAKE_FLAGS)

# The code must also compile cleanly with clang 14 (the fuzzers need it).
clang-check: setup configure-clang
	cmake --build build-clang -j $(JOBS)

demo: build
	tools/demo $(BUILD)

# The signed portable release in dist/ (tools/release: the secret key's path in KESTRIX_SIGN_KEY;
# CMAKE_FLAGS may name the site and public key, -DKX_HOMEPAGE=… -DKX_UPDATE_PUBLIC_KEY=…).
release: setup
	tools/release -- $(CMAKE_FLAGS)

bench: setup
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_BENCH=ON -DKX_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	tools/run-benchmarks build-bench

fuzz: setup
	CXX=clang++ CC=clang cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_FUZZ=ON -DKX_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-release build-gcc-check build-gcc-check-all build-gcc-o2-check build-clang build-bench build-fuzz
