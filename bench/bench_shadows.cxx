// Blob shadows, cluster shadows, cluster JSON export and loading on toy clusters of 10^3,
// 10^4 and 10^5 blobs. Goal: each scales linearly, 10x the blobs at most 11x the time. Each
// call is timed from cold caches.
#include "ClusterFixture.h"
#include "VeltraneAux/BlobShadow.h"
#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneAux/ClusterHelpersLoader.h"
#include "VeltraneAux/ClusterShadow.h"

#include "ColdTiming.h"

#include <benchmark/benchmark.h>
#include <boost/graph/copy.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    const IAnodePlane::vector& anodes() {
        static const IAnodePlane::vector ret = Testing::toy_anodes("toy-large");
        return ret;
    }

    /// A toy cluster of about n blobs, its blob shadow graph and its JSON.
    struct Input {
        ICluster::pointer cluster;
        BlobShadow::graph_t bsg;
        Configuration json;
    };

    const Input& input(size_t nblobs) {
        static std::map<size_t, Input> inputs;
        auto [it, fresh] = inputs.try_emplace(nblobs);
        Input& in = it->second;
        if (fresh) {
            in.cluster =
                Testing::make_toy_cluster(anodes()[0], Testing::toy_cluster_options(nblobs));
            in.bsg = BlobShadow::shadow(in.cluster->graph(), 'w');
            in.json = jsonify(in.cluster->graph());
        }
        return in;
    }

    std::map<std::string, double> g_seconds; // per-iteration time of each benchmark

    std::string name_of(const char* what, size_t n) {
        return std::string(what) + "_" + std::to_string(n);
    }

    /// The result of make on the heap, made in place: boost's adjacency_list has no move
    /// constructor, and make_unique would copy the graph inside the timing.
    template <typename T, typename F> std::unique_ptr<T> made(F&& make) {
        return std::unique_ptr<T>(new T(make()));
    }

    /// Record the mean time of body from cold caches under name.
    template <typename F>
    void timed_loop(benchmark::State& state, const std::string& name, F&& body) {
        g_seconds[name] = TestSupport::cold_timed_loop(state, body);
        state.counters["blobs"] = double(state.range(0));
    }

    /// The reference: a copy of the cluster graph, which pays the same ordered out-edge set
    /// insertions as building it.
    void BM_copy_graph(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& in = input(n);
        timed_loop(state, name_of("copy_graph", n), [&] {
            auto out = std::make_unique<cluster_graph_t>();
            boost::copy_graph(in.cluster->graph(), *out);
            return out;
        });
    }

    void BM_blob_shadow(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& in = input(n);
        timed_loop(state, name_of("blob_shadow", n), [&] {
            return made<BlobShadow::graph_t>(
                [&] { return BlobShadow::shadow(in.cluster->graph(), 'w'); });
        });
    }

    void BM_cluster_shadow(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& in = input(n);
        timed_loop(state, name_of("cluster_shadow", n), [&] {
            return made<ClusterShadow::graph_t>(
                [&] { return ClusterShadow::shadow(in.cluster->graph(), in.bsg); });
        });
    }

    void BM_jsonify(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& in = input(n);
        timed_loop(state, name_of("jsonify", n),
                   [&] { return std::make_unique<Configuration>(jsonify(in.cluster->graph())); });
    }

    void BM_load(benchmark::State& state) {
        const size_t n = state.range(0);
        const auto& in = input(n);
        const ClusterLoader loader(anodes());
        timed_loop(state, name_of("load", n),
                   [&] { return made<cluster_graph_t>([&] { return loader.load(in.json); }); });
    }

} // namespace

#define SHADOW_BENCH(fn)                                                                           \
    BENCHMARK(fn)->UseManualTime()->Arg(1000)->Arg(10000)->Arg(100000)->Unit(                      \
        benchmark::kMillisecond)
SHADOW_BENCH(BM_copy_graph);
SHADOW_BENCH(BM_blob_shadow);
SHADOW_BENCH(BM_cluster_shadow);
SHADOW_BENCH(BM_jsonify);
SHADOW_BENCH(BM_load);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Every input is made first, so every size runs on the same heap.
    for (size_t nblobs : {size_t(1000), size_t(10000), size_t(100000)})
        input(nblobs);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto secs = [](const char* what, size_t n) {
        auto it = g_seconds.find(name_of(what, n));
        return it == g_seconds.end() ? -1.0 : it->second;
    };
    std::printf("\nSummary (ratios measured in this run):\n");
    for (const char* what : {"copy_graph", "blob_shadow", "cluster_shadow", "jsonify", "load"}) {
        for (size_t n : {size_t(10000), size_t(100000)}) {
            const double big = secs(what, n), small = secs(what, n / 10);
            if (big < 0 || small < 0) continue; // not run
            std::printf("  %-14s %6zu/%-6zu blobs: %6.2fx time  %s\n", what, n, n / 10, big / small,
                        std::string(what) == "copy_graph" ? "(reference)" : "[goal <= 11]");
        }
    }
    for (size_t n : {size_t(1000), size_t(10000), size_t(100000)}) {
        const double load = secs("load", n), copy = secs("copy_graph", n);
        if (load < 0 || copy < 0) continue;
        std::printf("  load / copy_graph, %6zu blobs: %6.2fx  (reference)\n", n, load / copy);
    }
    return 0;
}
