// The job host's cost: a chain of cheap nodes through the flow graph against the same nodes
// called in a plain loop, and the throughput of a chain of equal nodes at one and four threads.
#include "BestTimes.h"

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

    void BM_HostChain(benchmark::State& state) {
        static const auto job = chain_job("hostchain", chain_data, chain_works, 0);
        Host::RunOptions opts;
        opts.threads = int(state.range(0));
        for (auto _ : state) {
            state.PauseTiming();
            rewind(job);
            state.ResumeTiming();
            const auto report = Host::run(job, opts);
            if (report.status) state.SkipWithError(report.error.c_str());
        }
    }

    /// The same nodes of the same kind called through their type-erased operators in a loop.
    void BM_LoopChain(benchmark::State& state) {
        static const auto job = chain_job("loopchain", chain_data, chain_works, 0);
        auto& source = dynamic_cast<ISourceNodeBase&>(*job.nodes[0].inode);
        std::vector<IFunctionNodeBase*> works;
        for (size_t ind = 1; ind + 1 < job.nodes.size(); ++ind)
            works.push_back(&dynamic_cast<IFunctionNodeBase&>(*job.nodes[ind].inode));
        auto& sink = dynamic_cast<ISinkNodeBase&>(*job.nodes.back().inode);
        for (auto _ : state) {
            state.PauseTiming();
            rewind(job);
            state.ResumeTiming();
            boost::any value;
            while (source(value)) {
                for (auto* work : works) {
                    boost::any out;
                    (*work)(value, out);
                    value = std::move(out);
                }
                sink(value);
                if (boost::any_cast<const std::shared_ptr<const ITensorSet>&>(value) == nullptr)
                    break;
            }
        }
    }

    void BM_Pipeline(benchmark::State& state) {
        static const auto job = chain_job("pipe", pipe_data, 2, pipe_spin_us);
        Host::RunOptions opts;
        opts.threads = int(state.range(0));
        for (auto _ : state) {
            state.PauseTiming();
            rewind(job);
            state.ResumeTiming();
            const auto report = Host::run(job, opts);
            if (report.status) state.SkipWithError(report.error.c_str());
        }
    }

    constexpr int rounds = 3;
    void register_all() {
        for (int round = 0; round < rounds; ++round) {
            benchmark::RegisterBenchmark("LoopChain", BM_LoopChain)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("HostChain", BM_HostChain)
                ->Arg(1)
                ->Arg(2)
                ->Unit(benchmark::kMillisecond);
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
    const double one = recorder.get("Pipeline/1"), four = recorder.get("Pipeline/4");
    if (one > 0 && four > 0) {
        std::printf("chain of 4 nodes of %d us each over %d data: 4 threads give %.2fx the "
                    "1-thread throughput (goal >= 3)  %s\n",
                    pipe_spin_us, pipe_data, one / four, one / four >= 3 ? "ok" : "UNDER");
    }
    return 0;
}
