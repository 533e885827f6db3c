# Thin wrapper: each target installs missing dependencies, configures its own build
# directory once, builds with all cores and runs.
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
CMAKE_FLAGS ?=
DEMO_ARGS ?=

.PHONY: all deps demo test test-sanitize test-tsan bench clean

all: build/.configured
	cmake --build build -j$(JOBS)

deps:
	@scripts/install-deps

build/.configured: | deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	@touch $@

build-asan/.configured: | deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELTRANE_SANITIZE="address;undefined" $(CMAKE_FLAGS)
	@touch $@

build-tsan/.configured: | deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_SANITIZE=thread $(CMAKE_FLAGS)
	@touch $@

build-bench/.configured: | deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_BENCH=ON $(CMAKE_FLAGS)
	@touch $@

demo: deps build/.configured
	cmake --build build -j$(JOBS) --target veltrane-aux VeltraneAux VeltraneGen VeltraneSigProc
	build/bin/veltrane-aux noise $(DEMO_ARGS)
	VELTRANE_PATH="$${VELTRANE_PATH}:data" build/bin/veltrane-aux cluster

test: deps build/.configured
	cmake --build build -j$(JOBS)
	ctest --test-dir build --output-on-failure -j$(JOBS)

# Any sanitizer report fails the run.
test-sanitize: deps build-asan/.configured
	cmake --build build-asan -j$(JOBS)
	ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --test-dir build-asan --output-on-failure -j$(JOBS)

# The threaded tests (suites named *Threaded*) under ThreadSanitizer.
test-tsan: deps build-tsan/.configured
	cmake --build build-tsan -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --test-dir build-tsan --output-on-failure -j$(JOBS) -R Threaded

bench: deps build-bench/.configured
	cmake --build build-bench -j$(JOBS)
	@for b in build-bench/bin/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

clean:
	rm -rf build build-asan build-tsan build-bench
