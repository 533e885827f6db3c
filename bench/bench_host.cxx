// The job host's cost: a chain of cheap nodes through the flow graph against the same nodes
// called in a plain loop, and the throughput of a chain of equal nodes at one and four threads.
#include "BestTimes.h"

#include "VeltraneHost/DataTypes.h"
#include "VeltraneHost/Engine.h"
#include "VeltraneHost/Job.h"
#include "VeltraneUtil/Persist.h"

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFunctionNode.h"
#include "VeltraneIface/ISinkNode.h"
#include "VeltraneIface/ISourceNode.h"
#include "VeltraneIface/ITensorSet.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace Veltrane;

namespace {

    constexpr int chain_data = 10000;
    constexpr int chain_works = 5;
    constexpr int pipe_data = 200;
    constexpr int pipe_spin_us = 200;

    /// source -> works... -> sink, each node with the given busy time per call.
    Host::Job chain_job(const std::string& tag, int count, int works, int spin_us) {
        std::string spin = "{\"spin_us\": " + std::to_string(spin_us) + "}";
        std::string configs = "[{\"type\": \"ToySource\", \"name\": \"" + tag +
                              "\", \"data\": {\"count\": " + std::to_string(count) +
                              ", \"spin_us\": " + std::to_string(spin_us) + "}}";
        std::string graph = "[";
        std::string prev = "ToySource:" + tag;
        for (int ind = 0; ind <= works; ++ind) {
            const std::string next =
                ind == works ? "ToySink:" + tag : "ToyWork:" + tag + std::to_string(ind);
            const auto colon = next.find(':');
            configs += ", {\"type\": \"" + next.substr(0, colon) + "\", \"name\": \"" +
                       next.substr(colon + 1) + "\", \"data\": " + spin + "}";
            graph += std::string(ind ? "," : "") + "{\"tail\": {\"node\": \"" + prev +
                     "\"}, \"head\": {\"node\": \"" + next + "\"}}";
            prev = next;
        }
        Configuration cfg;
        std::string errs;
        Persist::parse_json("{\"plugins\": [\"VeltraneHostTest\"], \"configs\": " + configs +
                                "], \"graph\": " + graph + "]}",
                            cfg, errs);
        auto job = Host::resolve(cfg, "bench");
        if (!job.ok()) {
            std::fprintf(stderr, "%s\n", job.problems[0].c_str());
            std::exit(1);
        }
        return job;
    }

    /// Configure every component again: the source starts over.
    void rewind(const Host::Job& job) {
        for (const auto& comp : job.components)
            if (auto cfg = std::dynamic_pointer_cast<IConfigurable>(comp.object))
                cfg->configure(comp.config);
    }

    /// Each iteration runs the job from its start on the given threads.
    void run_each_iteration(benchmark::State& state, const Host::Job& job, int threads) {
        Host::RunOptions opts;
        opts.threads = threads;
        for (auto _ : state) {
            state.PauseTiming();
            rewind(job);
            state.ResumeTiming();
            const auto report = Host::run(job, opts);
            if (report.status) state.SkipWithError(report.error.c_str());
        }
    }

    void BM_HostChain(benchmark::State& state) {
        static const auto job = chain_job("hostchain", chain_data, chain_works, 0);
        run_each_iteration(state, job, int(state.range(0)));
    }

    /// The nodes of a chain job (a source, function nodes, a sink, in the order of its
    /// edges) called through their type-erased operators in a plain loop, to the end of stream.
    void loop_over(const Host::Job& job) {
        auto& source = dynamic_cast<ISourceNodeBase&>(*job.nodes[0].inode);
        std::vector<IFunctionNodeBase*> works;
        for (size_t ind = 1; ind + 1 < job.nodes.size(); ++ind)
            works.push_back(&dynamic_cast<IFunctionNodeBase&>(*job.nodes[ind].inode));
        auto& sink = dynamic_cast<ISinkNodeBase&>(*job.nodes.back().inode);
        boost::any value;
        while (source(value)) {
            for (auto* work : works) {
                boost::any out;
                (*work)(value, out);
                value = std::move(out);
            }
            sink(value);
            if (Host::is_end_of_stream(value)) break;
        }
    }

    void BM_LoopChain(benchmark::State& state) {
        static const auto job = chain_job("loopchain", chain_data, chain_works, 0);
        for (auto _ : state) {
            state.PauseTiming();
            rewind(job);
            state.ResumeTiming();
            loop_over(job);
        }
    }

    /// The noise job of jobs/ at the noise command's default size, one frame.
    const Host::Job& noise_job() {
        static const Host::Job job = [] {
            Host::LoadOptions opts;
            opts.ext_str["count"] = "1";
            // One thread in the nodes too: called outside a run they would take every core.
            opts.ext_str["threads"] = "1";
            const std::string file = VELTRANE_SOURCE_DIR "/jobs/noise.jsonnet";
            auto ret = Host::resolve(Host::load_job(file, opts), file);
            if (!ret.ok()) {
                std::fprintf(stderr, "%s\n", ret.problems[0].c_str());
                std::exit(1);
            }
            return ret;
        }();
        return job;
    }

    void BM_NoiseHost(benchmark::State& state) {
        const auto& job = noise_job();
        run_each_iteration(state, job, 1);
    }

    void BM_NoiseLoop(benchmark::State& state) {
        const auto& job = noise_job();
        for (auto _ : state) {
            state.PauseTiming();
            rewind(job);
            state.ResumeTiming();
            loop_over(job);
        }
    }

    void BM_Pipeline(benchmark::State& state) {
        static const auto job = chain_job("pipe", pipe_data, 2, pipe_spin_us);
        run_each_iteration(state, job, int(state.range(0)));
    }

    constexpr int rounds = 3;
    void register_all() {
        for (int round = 0; round < rounds; ++round) {
            benchmark::RegisterBenchmark("LoopChain", BM_LoopChain)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("HostChain", BM_HostChain)
                ->Arg(1)
                ->Arg(2)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("NoiseLoop", BM_NoiseLoop)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(2);
            benchmark::RegisterBenchmark("NoiseHost", BM_NoiseHost)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(2);
            benchmark::RegisterBenchmark("Pipeline", BM_Pipeline)
                ->Arg(1)
                ->Arg(4)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }

} // namespace

int main(int argc, char** argv) {
    setenv("VELTRANE_PLUGIN_PATH", VELTRANE_LIB_DIR, 0);
    setenv("VELTRANE_PATH", VELTRANE_SOURCE_DIR "/data", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    TestSupport::BestTimes recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const double loop = recorder.get("LoopChain");
    const double calls = double(chain_data + 1) * (chain_works + 2);
    if (loop > 0) {
        std::printf("\nchain of %d cheap nodes over %d data, best of %d: host cost per node call "
                    "over a plain loop (goal <= 10 us)\n",
                    chain_works, chain_data, rounds);
        for (const char* name : {"HostChain/1", "HostChain/2"}) {
            const double host = recorder.get(name);
            if (host <= 0) continue;
            const double extra_us = (host - loop) / calls * 1e-3;
            std::printf("  %-12s %8.2f us per call  %s\n", name, extra_us,
                        extra_us <= 10 ? "ok" : "OVER");
        }
    }
    const double nloop = recorder.get("NoiseLoop"), nhost = recorder.get("NoiseHost");
    if (nloop > 0 && nhost > 0) {
        std::printf("noise job (2560 x 6000, one frame, one thread): host %.1f ms, loop %.1f ms, "
                    "ratio %.3f (goal <= 1.05)  %s\n",
                    nhost * 1e-6, nloop * 1e-6, nhost / nloop,
                    nhost / nloop <= 1.05 ? "ok" : "OVER");
    }
    const double one = recorder.get("Pipeline/1"), four = recorder.get("Pipeline/4");
    if (one > 0 && four > 0) {
        std::printf("chain of 4 nodes of %d us each over %d data: 4 threads give %.2fx the "
                    "1-thread throughput (goal >= 3)  %s\n",
                    pipe_spin_us, pipe_data, one / four, one / four >= 3 ? "ok" : "UNDER");
    }
    return 0;
}
