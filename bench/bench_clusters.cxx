// Cluster arrays and cluster tensors of toy clusters of 10^3, 10^4 and 10^5 blobs, against a
// boost::copy_graph of the same graph, with peak heap use counted by the global allocation
// functions of this program.
#include "ClusterFixture.h"
#include "VeltraneAux/ClusterArrays.h"
#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/TensorDMcluster.h"

#include "HeapCount.h"

#include "ColdTiming.h"
#include <atomic>

#include <benchmark/benchmark.h>
#include <boost/graph/copy.hpp>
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

namespace {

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

    /// Record the mean time of body from cold caches under name.
    template <typename F>
    void timed_loop(benchmark::State& state, const std::string& name, F&& body) {
        g_seconds[name] = TestSupport::cold_timed_loop(state, body);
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
        g_peak_to_arrays[n] = HeapCount::peak_extra([&] {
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
        g_peak_as_tensors[n] =
            HeapCount::peak_extra([&] { TensorDM::as_tensors(in.cluster, "clusters/1"); });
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
