// Uncontended acquire + release of the fast semaphore, directly and through the Semaphore
// component's ISemaphore interface, against a bare seq_cst atomic decrement + increment.
// Goal: each at most 1.2 times the bare pair.
#include "VeltraneAux/Semaphore.h"
#include "VeltraneUtil/FastSemaphore.h"

#include "BestTimes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

    void BM_AtomicPair(benchmark::State& state) {
        std::atomic<int> count{1};
        for (auto _ : state) {
            benchmark::DoNotOptimize(count.fetch_sub(1, std::memory_order_seq_cst));
            benchmark::DoNotOptimize(count.fetch_add(1, std::memory_order_seq_cst));
        }
    }

    void BM_FastSemaphore(benchmark::State& state) {
        Veltrane::FastSemaphore sem(1);
        for (auto _ : state) {
            sem.acquire();
            sem.release();
        }
        benchmark::DoNotOptimize(sem.count());
    }

    void BM_SemaphoreComponent(benchmark::State& state) {
        Veltrane::ISemaphore::pointer sem = std::make_shared<Veltrane::Aux::Semaphore>();
        benchmark::DoNotOptimize(sem);
        for (auto _ : state) {
            sem->acquire();
            sem->release();
        }
    }

    // Three rounds, each measuring the reference and both candidates back to back.
    constexpr int rounds = 3;
    void register_all() {
        for (int round = 0; round < rounds; ++round) {
            benchmark::RegisterBenchmark("AtomicPair", BM_AtomicPair);
            benchmark::RegisterBenchmark("FastSemaphore", BM_FastSemaphore);
            benchmark::RegisterBenchmark("SemaphoreComponent", BM_SemaphoreComponent);
        }
    }

    // Keeps the fastest time per iteration of each benchmark.
    using Recorder = Veltrane::TestSupport::BestTimes;

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const auto ref = recorder.best.find("AtomicPair");
    if (ref == recorder.best.end()) return 0;
    std::printf("\nuncontended acquire+release vs seq_cst fetch_sub+fetch_add (%.2f ns), "
                "best of %d, goal <= 1.20\n",
                ref->second, rounds);
    for (const char* name : {"FastSemaphore", "SemaphoreComponent"}) {
        const auto it = recorder.best.find(name);
        if (it == recorder.best.end()) continue;
        const double ratio = it->second / ref->second;
        std::printf("  %-20s %6.2f ns  ratio %.3f  %s\n", name, it->second, ratio,
                    ratio <= 1.2 ? "ok" : "OVER");
    }
    return 0;
}
