#pragma once
// Benchmark timing of each call alone, optionally from cold caches, so that a small input
// repeated in a hot cache does not measure the cache instead of the algorithm.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

namespace Veltrane::TestSupport {

    /// Touch every cache line of a buffer larger than the last-level cache.
    inline void evict_caches() {
        static std::vector<char> buffer(size_t(256) << 20);
        static char round = 0;
        ++round;
        for (size_t ind = 0; ind < buffer.size(); ind += 64)
            buffer[ind] = round;
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }

    /// Keep freed memory in the process, as the heap of a job that handles event after event
    /// stays grown: glibc would otherwise hand a large freed result back to the system and
    /// fault it in afresh on the next call, a cost that grows with the size of the heap.
    inline void keep_heap() {
        static const bool kept = [] {
            mallopt(M_MMAP_THRESHOLD, 32 << 20);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
            return true;
        }();
        benchmark::DoNotOptimize(kept);
    }

    /// Time each call of body alone (manual time), from cold caches when cold is set; its
    /// result is released after the clock stops. One untimed call first grows the heap to its
    /// steady state, which keep_heap() keeps. Returns the mean seconds per call.
    template <typename F> double timed_loop(benchmark::State& state, F&& body, bool cold = false) {
        keep_heap();
        benchmark::DoNotOptimize(body());
        double total = 0;
        for (auto _ : state) {
            if (cold) evict_caches();
            const auto t0 = std::chrono::steady_clock::now();
            auto result = body();
            const auto t1 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(result);
            const double secs = std::chrono::duration<double>(t1 - t0).count();
            state.SetIterationTime(secs);
            total += secs;
        }
        return total / double(state.iterations());
    }

    /// timed_loop from cold caches.
    template <typename F> double cold_timed_loop(benchmark::State& state, F&& body) {
        return timed_loop(state, std::forward<F>(body), true);
    }

} // namespace Veltrane::TestSupport
