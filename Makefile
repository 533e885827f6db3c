# Thin wrapper: each target installs missing dependencies, configures its own build
# directory once, builds with all cores and runs.
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
CMAKE_FLAGS ?=
DEMO_ARGS ?=
FUZZ_SECONDS ?= 60

# Warnings are errors in every build CI runs; WERROR=OFF to relax it locally.
WERROR ?= ON
# Two compilers judge every change: gcc the plain build, clang the sanitizer build.
SANITIZE_CXX ?= clang++

.PHONY: all deps demo test test-sanitize test-tsan bench fuzz fuzz-corpus format format-check function-length-check clean

all: build/.configured
	cmake --build build -j$(JOBS)

deps:
	@scripts/install-deps

build/.configured: | deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_WERROR=$(WERROR) $(CMAKE_FLAGS)
	@touch $@

# One clang build serves the sanitized tests and the fuzz targets: its libraries carry both the
# sanitizers and the fuzzer's coverage instrumentation.
FUZZ_IN_ASAN = $(if $(findstring clang,$(SANITIZE_CXX)),ON,OFF)

build-asan/.configured: | deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELTRANE_SANITIZE="address;undefined" \
		-DVELTRANE_BUILD_FUZZ=$(FUZZ_IN_ASAN) -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) \
		-DVELTRANE_WERROR=$(WERROR) $(CMAKE_FLAGS)
	@touch $@

build-tsan/.configured: | deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_SANITIZE=thread \
		-DVELTRANE_WERROR=$(WERROR) $(CMAKE_FLAGS)
	@touch $@

build-bench/.configured: | deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_BENCH=ON $(CMAKE_FLAGS)
	@touch $@

# The two demo jobs through the host, each printing its summary table: the noise round trip
# (DEMO_ARGS: more arguments of its run, e.g. "-V channels=512 --threads 4") and the cluster
# job (its files in build/, its flash dump's lines shown unless SPDLOG_LEVEL says otherwise).
DEMO_RUN = VELTRANE_PATH="$${VELTRANE_PATH}:data" build/bin/veltrane-aux run

demo: deps build/.configured
	cmake --build build -j$(JOBS) --target veltrane-aux VeltraneAux VeltraneJobs VeltraneIO \
		VeltraneGen VeltraneSigProc
	$(DEMO_RUN) jobs/noise.jsonnet $(DEMO_ARGS)
	SPDLOG_LEVEL="$${SPDLOG_LEVEL:-info,aux/ClusterFlashDump/blobs=debug}" $(DEMO_RUN) \
		jobs/cluster.jsonnet -V output=build/demo-clusters.zip -V json=build/demo-cluster-%d.json

test: deps build/.configured
	cmake --build build -j$(JOBS)
	ctest --test-dir build --output-on-failure -j$(JOBS)

# Any sanitizer report fails the run.
test-sanitize: deps build-asan/.configured
	cmake --build build-asan -j$(JOBS)
	ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --test-dir build-asan --output-on-failure -j$(JOBS)

# The threaded tests (suites named *Threaded*, in the test programs of the library, the jobs
# plug-in and the host) under ThreadSanitizer; oneTBB's own handoffs are suppressed
# (scripts/tsan-suppressions.txt).
test-tsan: deps build-tsan/.configured
	cmake --build build-tsan -j$(JOBS) --target test_VeltraneAux test_VeltraneJobs test_VeltraneJobHost \
		VeltraneHostTest
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan-suppressions.txt \
		ctest --test-dir build-tsan --output-on-failure -j$(JOBS) -R Threaded

bench: deps build-bench/.configured
	cmake --build build-bench -j$(JOBS)
	@for b in build-bench/bin/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

# Each fuzz target (built in build-asan with clang) replays its checked-in corpus, then runs
# for FUZZ_SECONDS, JOBS targets at a time; new inputs go to build-asan/corpus/, crashes to
# build-asan/artifacts/, logs to build-asan/fuzz-logs/.
fuzz: SANITIZE_CXX = clang++
fuzz: deps build-asan/.configured
	cmake --build build-asan -j$(JOBS)
	scripts/fuzz-all build-asan $(FUZZ_SECONDS) $(JOBS)

# Rewrite the seed corpora from the writers.
fuzz-corpus: SANITIZE_CXX = clang++
fuzz-corpus: deps build-asan/.configured
	cmake --build build-asan -j$(JOBS) --target make_corpus
	build-asan/bin/make_corpus fuzz/corpus

# The sources as .clang-format wants them: format-check fails on any difference.
FORMAT_FILES = $(shell git ls-files '*.h' '*.hpp' '*.cxx' '*.cpp')

format-check: deps
	@echo "clang-format --dry-run --Werror over $(words $(FORMAT_FILES)) files"
	@clang-format --dry-run --Werror $(FORMAT_FILES)

# No function over 80 lines (universal-ctags finds them; a fraction of a second).
function-length-check: deps
	@scripts/check-function-length

format: deps
	clang-format -i $(FORMAT_FILES)

clean:
	rm -rf build build-asan build-tsan build-bench
