// Cluster arrays and cluster tensors of toy clusters of 10^3, 10^4 and 10^5 blobs, against a
// boost::copy_graph of the same graph, with peak heap use counted by the global allocation
// functions of this program.
#include "ClusterFixture.h"
#include "VeltraneAux/ClusterArrays.h"
#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/TensorDMcluster.h"

#include <benchmark/benchmark.h>
#include <boost/graph/copy.hpp>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux;
namespace CA = Veltrane::Aux::ClusterArrays;

// ---- heap accounting -------------------------------------------------------------------

namespace {
    std::atomic<long> g_heap_now{0}, g_heap_peak{0};

    void* counted(void* ptr) {
        if (!ptr) throw std::bad_alloc();
        const long now = g_heap_now += long(malloc_usable_size(ptr));
        long peak = g_heap_peak.load(std::memory_order_relaxed);
        while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
        }
        return ptr;
    }
    void uncounted(void* ptr) {
        if (!ptr) return;
        g_heap_now -= long(malloc_usable_size(ptr));
        std::free(ptr);
    }
    void* aligned(size_t size, std::align_val_t al) {
        void* ptr = nullptr;
        if (posix_memalign(&ptr, std::max(sizeof(void*), size_t(al)), size ? size : 1)) {
            ptr = nullptr;
        }
        return counted(ptr);
    }
} // namespace

void* operator new(size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new[](size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new(size_t size, std::align_val_t al) { return aligned(size, al); }
void* operator new[](size_t size, std::align_val_t al) { return aligned(size, al); }
void operator delete(void* ptr) noexcept { uncounted(ptr); }
void operator delete[](void* ptr) noexcept { uncounted(ptr); }
void operator delete(void* ptr, size_t) noexcept { uncounted(ptr); }
void operator delete[](void* ptr, size_t) noexcept { uncounted(ptr); }
void operator delete(void* ptr, std::align_val_t) noexcept { uncounted(ptr); }
void operator delete[](void* ptr, std::align_val_t) noexcept { uncounted(ptr); }
void operator delete(void* ptr, size_t, std::align_val_t) noexcept { uncounted(ptr); }
void operator delete[](void* ptr, size_t, std::align_val_t) noexcept { uncounted(ptr); }

namespace {

    /// Peak heap growth of one call, in bytes.
    template <typename F> long peak_extra(F&& call) {
        const long base = g_heap_now.load();
        g_heap_peak = base;
        call();
        return g_heap_peak.load() - base;
    }

    // ---- inputs --------------------------------------------------------------------------

    const IAnodePlane::vector& anodes() {
        static const IAnodePlane::vector ret = Testing::toy_anodes("toy-large");
        return ret;
    }

    /// A toy cluster of about n blobs on the large toy detector, and its arrays and tensors.
    struct Input {
        ICluster::pointer cluster;
        CA::node_array_set_t nas;
        CA::edge_array_set_t eas;
        ITensor::vector tens;
        size_t array_bytes{0};
    };

    const Input& input(size_t nblobs) {
        static std::map<size_t, Input> inputs;
        auto [it, fresh] = inputs.try_emplace(nblobs);
        Input& in = it->second;
        if (fresh) {
            in.cluster =
                Testing::make_toy_cluster(anodes()[0], Testing::toy_cluster_options(nblobs));
            CA::to_arrays(in.cluster->graph(), in.nas, in.eas);
            for (const auto& [code, arr] : in.nas)
                in.array_bytes += arr.num_elements() * sizeof(double);
            for (const auto& [code, arr] : in.eas)
                in.array_bytes += arr.num_elements() * sizeof(int);
            in.tens = TensorDM::as_tensors(in.cluster, "clusters/1");
        }
        return in;
    }

    std::map<std::string, double> g_seconds; // per-iteration time of each benchmark
    std::map<size_t, long> g_peak_to_arrays, g_peak_as_tensors;

    std::string name_of(const char* what, size_t n) {
        return std::string(what) + "_" + std::to_string(n);
    }

    /// Evict the caches by writing a buffer larger than the last-level cache.
    void flush_caches() {
        static std::vector<char> junk(size_t(128) << 20);
        static char round = 0;
        std::memset(junk.data(), ++round, junk.size());
        benchmark::DoNotOptimize(junk.data());
        benchmark::ClobberMemory();
    }

    /// Time each call of body alone, from cold caches (a cluster that has just arrived), so
    /// that a small cluster is not favoured by fitting in the cache; its result is released
    /// after the clock stops. One untimed call first grows the heap to its steady state.
    template <typename F>
    void timed_loop(benchmark::State& state, const std::string& name, F&& body) {
        benchmark::DoNotOptimize(body());
        double total = 0;
        for (auto _ : state) {
            flush_caches();
            const auto t0 = std::chrono::steady_clock::now();
            auto result = body();
            const auto t1 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(result);
            const double secs = std::chrono::duration<double>(t1 - t0).count();
            state.SetIterationTime(secs);
            total += secs;
        }
        g_seconds[name] = total / double(state.iterations());
    }

    void BM_copy_graph(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& graph = input(n).cluster->graph();
        timed_loop(state, name_of("copy_graph", n), [&] {
            auto out = std::make_unique<cluster_graph_t>();
            boost::copy_graph(graph, *out);
            return out;
        });
    }

    void BM_to_arrays(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& in = input(n);
        timed_loop(state, name_of("to_arrays", n), [&] {
            auto out = std::make_unique<std::pair<CA::node_array_set_t, CA::edge_array_set_t>>();
            CA::to_arrays(in.cluster->graph(), out->first, out->second);
            return out;
        });
        g_peak_to_arrays[n] = peak_extra([&] {
            CA::node_array_set_t nas;
            CA::edge_array_set_t eas;
            CA::to_arrays(in.cluster->graph(), nas, eas);
        });
        state.counters["peak_x_arrays"] = double(g_peak_to_arrays[n]) / double(in.array_bytes);
    }

    void BM_to_cluster(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& in = input(n);
        timed_loop(state, name_of("to_cluster", n), [&] {
            auto out = std::make_unique<cluster_graph_t>();
            CA::to_cluster(in.nas, in.eas, anodes(), *out);
            return out;
        });
    }

    void BM_as_tensors(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& in = input(n);
        timed_loop(state, name_of("as_tensors", n),
                   [&] { return TensorDM::as_tensors(in.cluster, "clusters/1"); });
        g_peak_as_tensors[n] = peak_extra([&] { TensorDM::as_tensors(in.cluster, "clusters/1"); });
    }

    void BM_as_cluster(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& in = input(n);
        timed_loop(state, name_of("as_cluster", n),
                   [&] { return TensorDM::as_cluster(in.tens, anodes(), "clusters/1"); });
    }

    void BM_dumps(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& in = input(n);
        timed_loop(state, name_of("dumps", n), [&] { return dumps(in.cluster->graph(), true); });
    }

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Every input is made first, so that each conversion and its reference, at every size,
    // run on the same heap (the inputs leave many free chunks behind that slow allocation).
    const std::pair<const char*, void (*)(benchmark::State&)> benches[] = {
        {"BM_copy_graph", BM_copy_graph}, {"BM_to_arrays", BM_to_arrays},
        {"BM_to_cluster", BM_to_cluster}, {"BM_as_tensors", BM_as_tensors},
        {"BM_as_cluster", BM_as_cluster}, {"BM_dumps", BM_dumps}};
    const int sizes[] = {1000, 10000, 100000};
    for (int nblobs : sizes)
        input(nblobs);
    for (const auto& [name, fn] : benches) {
        for (int nblobs : sizes) {
            benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Arg(nblobs)->Unit(
                benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto secs = [](const char* what, size_t n) {
        auto it = g_seconds.find(name_of(what, n));
        return it == g_seconds.end() ? -1.0 : it->second;
    };
    std::printf("\nSummary (ratios measured in this run):\n");
    for (const char* what : {"to_arrays", "to_cluster", "as_tensors", "as_cluster", "dumps"}) {
        for (size_t n : {size_t(10000), size_t(100000)}) {
            if (secs(what, n) < 0 || secs(what, n / 10) < 0) continue; // not run
            std::printf("  %-11s %6zu/%-6zu blobs: %6.2fx time  [goal <= 11]\n", what, n, n / 10,
                        secs(what, n) / secs(what, n / 10));
        }
    }
    for (size_t n : {size_t(1000), size_t(10000), size_t(100000)}) {
        if (secs("to_arrays", n) < 0 || secs("to_cluster", n) < 0 || secs("copy_graph", n) < 0)
            continue;
        const double both = secs("to_arrays", n) + secs("to_cluster", n);
        std::printf("  to_arrays + to_cluster, %6zu blobs: %6.2fx copy_graph  [goal <= 3]\n", n,
                    both / secs("copy_graph", n));
    }
    for (size_t n : {size_t(1000), size_t(10000), size_t(100000)}) {
        if (!g_peak_to_arrays.count(n)) continue;
        const double bytes = double(input(n).array_bytes);
        std::printf("  to_arrays peak heap, %6zu blobs: %6.2fx the arrays' %.1f MB (outputs "
                    "included)  [goal <= 2]\n",
                    n, g_peak_to_arrays[n] / bytes, bytes / 1e6);
        if (g_peak_as_tensors.count(n)) {
            std::printf("  as_tensors peak heap, %6zu blobs: %5.2fx the arrays' bytes "
                        "(arrays and tensors)\n",
                        n, g_peak_as_tensors[n] / bytes);
        }
    }
    return 0;
}
