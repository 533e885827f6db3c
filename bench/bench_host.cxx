// The job host's cost: a chain of cheap nodes through the flow graph against the same nodes
// called in a plain loop, and the throughput of a chain of equal nodes at one and four threads.
// The noise job of jobs/ in process at 1, 4 and 6 threads (goals: 3x the 1-thread speed at 4,
// 4x at 6).
#include "BestTimes.h"

#include "VeltraneHost/DataTypes.h"
#include "VeltraneHost/Engine.h"
#include "VeltraneHost/Job.h"
#include "VeltraneUtil/Heap.h"
#include "VeltraneUtil/Persist.h"

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFunctionNode.h"
#include "VeltraneIface/ISinkNode.h"
#include "VeltraneIface/ISourceNode.h"
#include "VeltraneIface/ITensorSet.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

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

    /// Each iteration runs the job from its start on the given threads; the last run's report.
    Host::RunReport run_each_iteration(benchmark::State& state, const Host::Job& job, int threads) {
        Host::RunOptions opts;
        opts.threads = threads;
        Host::RunReport report;
        for (auto _ : state) {
            state.PauseTiming();
            rewind(job);
            state.ResumeTiming();
            report = Host::run(job, opts);
            if (report.status) state.SkipWithError(report.error.c_str());
        }
        return report;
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

    /// The noise job of jobs/ at the noise command's default size, one frame, its nodes on
    /// the given threads ("0": those of the run).
    Host::Job load_noise_job(const std::string& threads) {
        Host::LoadOptions opts;
        opts.ext_str["count"] = "1";
        opts.ext_str["threads"] = threads;
        const std::string file = VELTRANE_SOURCE_DIR "/jobs/noise.jsonnet";
        auto ret = Host::resolve(Host::load_job(file, opts), file);
        if (!ret.ok()) {
            std::fprintf(stderr, "%s\n", ret.problems[0].c_str());
            std::exit(1);
        }
        return ret;
    }

    /// One thread in the nodes too: called outside a run they would take every core.
    const Host::Job& noise_job() {
        static const Host::Job job = load_noise_job("1");
        return job;
    }

    /// The noise job with N threads in the run and in its nodes against the same with one
    /// thread, in turn in each iteration (so that both see the machine in the same state), in
    /// the same process, whose heap keeps freed blocks as a run's does (what a job of many
    /// frames sees from its second frame on). Time: the N-thread runs. Counters: the median of
    /// the pairs' speedups and that of the best times, and each node's milliseconds in the
    /// last N-thread run.
    std::map<int, double>& noise_speedups() {
        static std::map<int, double> all;
        return all;
    }
    void BM_NoiseThreads(benchmark::State& state) {
        static const Host::Job job = load_noise_job("0");
        const int nthreads = int(state.range(0));
        auto timed_run = [&](int threads, Host::RunReport& report) {
            rewind(job);
            Host::RunOptions opts;
            opts.threads = threads;
            const auto t0 = std::chrono::steady_clock::now();
            report = Host::run(job, opts);
            if (report.status) state.SkipWithError(report.error.c_str());
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        Host::RunReport report, one_report;
        timed_run(1, one_report); // warm: plans made, heap grown
        std::vector<double> pairs;
        double best_many = 1e30, best_one = 1e30;
        for (auto _ : state) {
            const double many = timed_run(nthreads, report), one = timed_run(1, one_report);
            state.SetIterationTime(many);
            pairs.push_back(one / many);
            best_many = std::min(best_many, many);
            best_one = std::min(best_one, one);
        }
        std::sort(pairs.begin(), pairs.end());
        const double median = pairs.empty() ? 0 : pairs[pairs.size() / 2];
        state.counters["speedup"] = median;
        state.counters["speedup_best"] = best_one / best_many;
        noise_speedups()[nthreads] = median;
        for (size_t ind = 0; ind < report.nodes.size() && ind < job.nodes.size(); ++ind) {
            const std::string& tn = job.nodes[ind].tn;
            state.counters[tn.substr(0, tn.find(':')) + "_ms"] =
                report.nodes[ind].total_seconds * 1e3;
        }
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
        benchmark::RegisterBenchmark("NoiseThreads", BM_NoiseThreads)
            ->Arg(4)
            ->Arg(6)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(15);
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
    Heap::keep_freed_blocks(512u << 20); // as a run does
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
    for (const auto& [threads, goal] : {std::pair{4, 3.0}, {6, 4.0}}) {
        const auto it = noise_speedups().find(threads);
        if (it == noise_speedups().end()) continue;
        std::printf("noise job in process, %d threads: %.2fx the 1-thread speed, median of "
                    "pairs in turn (goal >= %.0f)  %s\n",
                    threads, it->second, goal, it->second >= goal ? "ok" : "UNDER");
    }
    const double one = recorder.get("Pipeline/1"), four = recorder.get("Pipeline/4");
    if (one > 0 && four > 0) {
        std::printf("chain of 4 nodes of %d us each over %d data: 4 threads give %.2fx the "
                    "1-thread throughput (goal >= 3)  %s\n",
                    pipe_spin_us, pipe_data, one / four, one / four >= 3 ? "ok" : "UNDER");
    }
    return 0;
}
