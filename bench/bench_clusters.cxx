// Cluster arrays and cluster tensors of toy clusters of 10^3, 10^4 and 10^5 blobs, against a
// boost::copy_graph of the same graph, with peak heap use counted by the global allocation
// functions of this program; and the whole cluster job at 10^4 and 10^5 blobs, stage by
// stage, with the time per blob of each stage at 10^5 against that at 10^4, the share of the
// wall spent releasing results and the job's peak heap per blob.
#include "ClusterFixture.h"
#include "VeltraneAux/BlobShadow.h"
#include "VeltraneAux/ClusterArrays.h"
#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneAux/ClusterHelpersLoader.h"
#include "VeltraneAux/ClusterShadow.h"
#include "VeltraneAux/ClusterTensor.h"
#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneAux/TensorCluster.h"
#include "VeltraneAux/TensorDMcluster.h"
#include "VeltraneUtil/String.h"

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
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

    Input make_input(size_t nblobs) {
        Input in;
        in.cluster = Testing::make_toy_cluster(anodes()[0], Testing::toy_cluster_options(nblobs));
        CA::to_arrays(in.cluster->graph(), in.nas, in.eas);
        for (const auto& [code, arr] : in.nas)
            in.array_bytes += arr.num_elements() * sizeof(double);
        for (const auto& [code, arr] : in.eas)
            in.array_bytes += arr.num_elements() * sizeof(int);
        in.tens = TensorDM::as_tensors(in.cluster, "clusters/1");
        return in;
    }

    /// Every input is made at the first call, so that each conversion and its reference, at
    /// every size, run on the same heap (the inputs leave many free chunks behind that slow
    /// allocation).
    const Input& input(size_t nblobs) {
        static const std::map<size_t, Input> inputs = [] {
            std::map<size_t, Input> ret;
            for (size_t n : {size_t(1000), size_t(10000), size_t(100000)})
                ret.emplace(n, make_input(n));
            return ret;
        }();
        return inputs.at(nblobs);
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

    // ---- the cluster job ------------------------------------------------------------------

    /// The stages of the cluster job, in order.
    const char* const k_stages[] = {
        "build",         "to_tensors",       "from_tensors",  "jsonify",         "load_back",
        "blob_shadow_w", "cluster_shadow_w", "blob_shadow_c", "cluster_shadow_c"};

    /// Resident bytes now and at their peak since the last reset_rss_peak() (Linux).
    long rss_bytes(const char* key) {
        std::FILE* in = std::fopen("/proc/self/status", "r");
        if (!in) return 0;
        char line[256];
        long kib = 0;
        const size_t len = std::strlen(key);
        while (std::fgets(line, sizeof(line), in)) {
            if (std::strncmp(line, key, len) == 0) kib = std::atol(line + len);
        }
        std::fclose(in);
        return kib << 10;
    }
    void reset_rss_peak() {
        if (std::FILE* out = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", out);
            std::fclose(out);
        }
    }

    /// What one run of the job took.
    struct JobRun {
        std::map<std::string, double> seconds; // per stage
        double release{0};                     // releasing results, outside the stages
        long peak_heap{0}, peak_rss{0};        // above the heap and resident size before
    };

    /// Times the stages, each from cold caches as in a job among others (a cluster of 10^4
    /// blobs would otherwise be found in the cache that the stage before filled), and the
    /// releases of one job run.
    class JobClock {
      public:
        template <typename F> auto stage(const char* name, F&& call) {
            TestSupport::evict_caches();
            const auto t0 = std::chrono::steady_clock::now();
            auto ret = call();
            m_run.seconds[name] += since(t0);
            return ret;
        }
        template <typename P> void release(P& held) {
            const auto t0 = std::chrono::steady_clock::now();
            held.reset();
            m_run.release += since(t0);
        }
        JobRun& run() { return m_run; }

      private:
        static double since(std::chrono::steady_clock::time_point t0) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        JobRun m_run;
    };

    const IAnodePlane::vector& small_anodes() {
        static const IAnodePlane::vector ret = Testing::toy_anodes("toy-small");
        return ret;
    }

    /// The converters of the job, configured as a graph configures them.
    std::pair<std::shared_ptr<ClusterTensor>, std::shared_ptr<TensorCluster>> converters() {
        auto ct = std::make_shared<ClusterTensor>();
        ct->configure(ct->default_configuration());
        auto tc = std::make_shared<TensorCluster>();
        Configuration cfg = tc->default_configuration();
        for (const auto& anode : small_anodes())
            cfg["anodes"].append(String::format("AnodePlane:%d", anode->ident()));
        tc->configure(cfg);
        return {ct, tc};
    }

    /// The shadows of the cluster job, each released when the next is made.
    void job_shadows(JobClock& clock, const cluster_graph_t& graph) {
        for (const char leaf : {'w', 'c'}) {
            const std::string bname = std::string("blob_shadow_") + leaf;
            const std::string cname = std::string("cluster_shadow_") + leaf;
            auto bsg = clock.stage(bname.c_str(), [&] {
                return std::unique_ptr<BlobShadow::graph_t>(
                    new BlobShadow::graph_t(BlobShadow::shadow(graph, leaf)));
            });
            auto csg = clock.stage(cname.c_str(), [&] {
                return std::unique_ptr<ClusterShadow::graph_t>(
                    new ClusterShadow::graph_t(ClusterShadow::shadow(graph, *bsg)));
            });
            clock.release(csg);
            clock.release(bsg);
        }
    }

    /// The cluster job on a toy cluster of about nblobs blobs on the small toy detector, as
    /// the cluster command runs it, each result released once no later stage needs it; with
    /// shadows_first, the shadows made before the round trips, so that the cluster built is
    /// released once it is in tensors.
    JobRun run_job(size_t nblobs, bool shadows_first) {
        const auto [ct, tc] = converters();
        const ClusterLoader loader(small_anodes());
        JobClock clock;
        TestSupport::evict_caches(); // its buffer made before the heap is measured
        const long heap0 = HeapCount::now();
        HeapCount::g_peak = heap0;
        const long rss0 = rss_bytes("VmRSS:");
        reset_rss_peak();

        auto cluster = clock.stage("build", [&] {
            return Testing::make_toy_cluster(small_anodes()[0],
                                             Testing::toy_cluster_options(nblobs));
        });
        if (shadows_first) job_shadows(clock, cluster->graph());
        auto tens = clock.stage("to_tensors", [&] {
            ITensorSet::pointer out;
            (*ct)(cluster, out);
            return out;
        });
        if (shadows_first) clock.release(cluster);
        auto back = clock.stage("from_tensors", [&] {
            ICluster::pointer out;
            (*tc)(tens, out);
            return out;
        });
        clock.release(tens);
        auto jgraph = clock.stage(
            "jsonify", [&] { return std::make_unique<Configuration>(jsonify(back->graph())); });
        clock.release(back);
        auto loaded = clock.stage("load_back", [&] {
            return std::unique_ptr<cluster_graph_t>(new cluster_graph_t(loader.load(*jgraph)));
        });
        clock.release(jgraph);
        clock.release(loaded);
        if (!shadows_first) {
            job_shadows(clock, cluster->graph());
            clock.release(cluster);
        }

        clock.run().peak_heap = HeapCount::g_peak.load() - heap0;
        clock.run().peak_rss = rss_bytes("VmHWM:") - rss0;
        return clock.run();
    }

    /// run_job in a child process, which starts on the heap a job process starts with (the
    /// parent's heap would keep the memory of an earlier run, and a later run would not
    /// fault its pages in); its result read from a pipe.
    JobRun run_job_apart(size_t nblobs, bool shadows_first) {
        small_anodes(); // made once, in the parent
        int fds[2];
        if (::pipe(fds) != 0) return run_job(nblobs, shadows_first);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const JobRun run = run_job(nblobs, shadows_first);
            std::ostringstream out;
            out.precision(17);
            out << run.release << " " << run.peak_heap << " " << run.peak_rss;
            for (const auto& [stage, secs] : run.seconds)
                out << " " << stage << " " << secs;
            const std::string text = out.str();
            size_t done = 0;
            while (done < text.size()) {
                const ssize_t num = ::write(fds[1], text.data() + done, text.size() - done);
                if (num <= 0) break;
                done += size_t(num);
            }
            ::_exit(done == text.size() ? 0 : 1);
        }
        ::close(fds[1]);
        std::string text;
        char buf[4096];
        ssize_t num = 0;
        while ((num = ::read(fds[0], buf, sizeof(buf))) > 0)
            text.append(buf, size_t(num));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "cluster job of %zu blobs failed\n", nblobs);
            std::exit(1);
        }
        JobRun run;
        std::istringstream in(text);
        in >> run.release >> run.peak_heap >> run.peak_rss;
        std::string stage;
        double secs = 0;
        while (in >> stage >> secs)
            run.seconds[stage] = secs;
        return run;
    }

    std::map<size_t, JobRun> g_jobs; // the last run at each size

    /// The cluster job once per iteration, each in a process of its own, the least time of
    /// each stage kept. Counters: the
    /// seconds per blob of each stage (s_<stage>), the share of the wall spent releasing results
    /// (teardown_share) and the peak heap and resident growth per blob (KiB); at the larger size
    /// also, per stage, the time per blob over that at a tenth of the blobs (x_<stage>, goal
    /// <= 1.2).
    void BM_cluster_job(benchmark::State& state) {
        const size_t n = state.range(0);
        JobRun best;
        for (auto _ : state) {
            JobRun run = run_job_apart(n, false);
            double wall = run.release;
            for (const auto& [stage, secs] : run.seconds)
                wall += secs;
            state.SetIterationTime(wall);
            if (best.seconds.empty()) best = run;
            for (const auto& [stage, secs] : run.seconds)
                best.seconds[stage] = std::min(best.seconds[stage], secs);
            best.release = std::min(best.release, run.release);
            best.peak_heap = std::max(best.peak_heap, run.peak_heap);
            best.peak_rss = std::max(best.peak_rss, run.peak_rss);
        }
        g_jobs[n] = best;
        const JobRun& run = g_jobs[n];
        double wall = run.release;
        for (const auto& [stage, secs] : run.seconds) {
            wall += secs;
            state.counters["s_" + stage] = secs / double(n);
            auto small = g_jobs.find(n / 10);
            if (small != g_jobs.end() && small->second.seconds.count(stage)) {
                state.counters["x_" + stage] =
                    (secs / double(n)) / (small->second.seconds.at(stage) / double(n / 10));
            }
        }
        state.counters["teardown_share"] = run.release / wall;
        state.counters["heap_KiB_per_blob"] = double(run.peak_heap) / 1024.0 / double(n);
        state.counters["rss_KiB_per_blob"] = double(run.peak_rss) / 1024.0 / double(n);
    }

    /// The job with the shadows made first, once per iteration in a process of its own.
    /// Counters: the share of the wall spent releasing results and the peak heap and
    /// resident growth per blob (KiB).
    void BM_cluster_job_shadows_first(benchmark::State& state) {
        const size_t n = state.range(0);
        JobRun run;
        for (auto _ : state) {
            run = run_job_apart(n, true);
            double wall = run.release;
            for (const auto& [stage, secs] : run.seconds)
                wall += secs;
            state.SetIterationTime(wall);
            state.counters["teardown_share"] = run.release / wall;
        }
        state.counters["heap_KiB_per_blob"] = double(run.peak_heap) / 1024.0 / double(n);
        state.counters["rss_KiB_per_blob"] = double(run.peak_rss) / 1024.0 / double(n);
    }

} // namespace

namespace {
    void print_job_summary() {
        const auto small = g_jobs.find(10000), large = g_jobs.find(100000);
        if (small == g_jobs.end() || large == g_jobs.end()) return;
        std::printf("\nCluster job, 10^5 blobs against 10^4 (ratios measured in this run):\n");
        for (const char* stage : k_stages) {
            const double ratio =
                (large->second.seconds.at(stage) / 1e5) / (small->second.seconds.at(stage) / 1e4);
            std::printf("  %-16s %6.2fx time per blob  [goal <= 1.2]\n", stage, ratio);
        }
        for (const auto* run : {&small->second, &large->second}) {
            const size_t n = run == &small->second ? 10000 : 100000;
            double wall = run->release;
            for (const auto& [stage, secs] : run->seconds)
                wall += secs;
            std::printf("  %6zu blobs: wall %.2f s, teardown %.1f%%  [goal <= 10%%], peak "
                        "resident %.1f KiB/blob, heap %.1f KiB/blob  [goal <= 20]\n",
                        n, wall, 100.0 * run->release / wall, run->peak_rss / 1024.0 / double(n),
                        run->peak_heap / 1024.0 / double(n));
        }
    }
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The job first, on the fresh heap a job process starts with; then the conversions, whose
    // inputs are made at the first of them.
    for (int nblobs : {10000, 100000}) {
        benchmark::RegisterBenchmark("BM_cluster_job", BM_cluster_job)
            ->UseManualTime()
            ->Arg(nblobs)
            ->Iterations(nblobs < 100000 ? 3 : 2)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_cluster_job_shadows_first", BM_cluster_job_shadows_first)
        ->UseManualTime()
        ->Arg(100000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    const std::pair<const char*, void (*)(benchmark::State&)> benches[] = {
        {"BM_copy_graph", BM_copy_graph}, {"BM_to_arrays", BM_to_arrays},
        {"BM_to_cluster", BM_to_cluster}, {"BM_as_tensors", BM_as_tensors},
        {"BM_as_cluster", BM_as_cluster}, {"BM_dumps", BM_dumps}};
    for (const auto& [name, fn] : benches) {
        for (int nblobs : {1000, 10000, 100000}) {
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
    print_job_summary();
    return 0;
}
