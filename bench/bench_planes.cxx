// Plane selection and deposition tools.
//  - PlaneSelector on a 2560 x 6000 frame of anode 0 of the large toy detector, against a
//    bare loop testing each trace's channel in a hash set of the plane's channels.
//    Goal: at most 2x, with the output sharing the input's traces.
//  - depos_by_slice and fill of 10^5 and 10^6 depositions. Goal: linear, the 10x larger
//    input at most 11x the time.
#include "VeltraneAux/DepoTools.h"
#include "VeltraneAux/PlaneSelector.h"
#include "VeltraneAux/PlaneTools.h"
#include "VeltraneAux/SimpleDepo.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneUtil/Configuration.h"

#include "BestTimes.h"
#include "ColdTiming.h"

#include "BestTimes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <unordered_set>

#include <unistd.h>

using namespace Veltrane;

namespace {

    constexpr int kTicks = 6000;

    const IAnodePlane::pointer& anode() {
        static const IAnodePlane::pointer a = Testing::anodes("toy-large").at(0);
        return a;
    }

    /// One trace of kTicks samples on every channel of the anode.
    const IFrame::pointer& big_frame() {
        static const IFrame::pointer frame = [] {
            ITrace::vector traces;
            for (int chid : anode()->channels()) {
                traces.push_back(std::make_shared<Aux::SimpleTrace>(
                    chid, 0, ITrace::ChargeSequence(kTicks, 1.0f)));
            }
            return std::make_shared<Aux::SimpleFrame>(1, 0.0, traces, 500.0);
        }();
        return frame;
    }

    void BM_BareLoop(benchmark::State& state) {
        std::unordered_set<int> chids;
        for (const auto& ch : Aux::plane_channels(anode(), int(state.range(0))))
            chids.insert(ch->ident());
        const auto& traces = *big_frame()->traces();
        for (auto _ : state) {
            size_t n = 0;
            for (const auto& trace : traces)
                n += chids.count(trace->channel());
            benchmark::DoNotOptimize(n);
        }
    }

    void BM_PlaneSelector(benchmark::State& state) {
        const int plane = int(state.range(0));
        anode(); // configures "AnodePlane:0"
        Aux::PlaneSelector sel;
        Configuration cfg = sel.default_configuration();
        cfg["anode"] = "AnodePlane:0";
        cfg["plane"] = plane;
        sel.configure(cfg);
        IFrame::pointer out;
        for (auto _ : state) {
            sel(big_frame(), out);
            benchmark::DoNotOptimize(out.get());
        }
        // The output holds the input's own traces of the plane, no copies.
        const auto& in = *big_frame()->traces();
        size_t shared = 0;
        for (const auto& trace : *out->traces()) {
            if (std::find(in.begin(), in.end(), trace) != in.end()) ++shared;
        }
        state.counters["traces"] = double(out->traces()->size());
        if (shared != out->traces()->size() ||
            out->traces()->size() != Aux::plane_channels(anode(), plane).size()) {
            state.SkipWithError("output traces are not the input's traces of the plane");
        }
    }

    /// n depositions over 1 ms with extents up to 1 us, each with one prior.
    const IDepo::vector& depos(size_t n) {
        static std::map<size_t, IDepo::vector> made;
        auto& ret = made[n];
        if (ret.empty()) {
            std::mt19937 rng(n);
            std::uniform_real_distribution<double> time(0, 1e6), ext(0, 1000), pos(-1000, 1000);
            ret.reserve(n);
            for (size_t ind = 0; ind < n; ++ind) {
                const double t = time(rng);
                const Point p(pos(rng), pos(rng), pos(rng));
                auto prior = std::make_shared<Aux::SimpleDepo>(t - 1000, p, 2.0);
                ret.push_back(
                    std::make_shared<Aux::SimpleDepo>(t, p, 1.0, prior, ext(rng), ext(rng)));
            }
        }
        return ret;
    }

    /// Each timed call of the deposition benchmarks starts from memory: 10^5 depositions
    /// would fit the last-level cache and 10^6 not, which would time the cache rather than
    /// the scaling.
    using TestSupport::evict_caches;

    void BM_DeposBySlice(benchmark::State& state) {
        const auto& ds = depos(size_t(state.range(0)));
        const Binning bins(2000, 0, 1e6);
        for (auto _ : state) {
            state.PauseTiming();
            evict_caches();
            state.ResumeTiming();
            auto slices = Aux::depos_by_slice(ds, bins, 0.0, 3.0);
            benchmark::DoNotOptimize(slices.data());
            // Releasing the result is the caller's business, and in bin order it visits
            // the depositions out of memory order: keep it out of the timing.
            state.PauseTiming();
            slices = {};
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * state.range(0));
    }

    void BM_Fill(benchmark::State& state) {
        const auto& ds = depos(size_t(state.range(0)));
        const bool prior = state.range(1) != 0;
        // Arrays kept between calls, as a caller filling repeatedly keeps them: a fresh
        // allocation of tens of megabytes would time the kernel's page faults instead.
        Array::array_xxf data;
        Array::array_xxi info;
        for (auto _ : state) {
            state.PauseTiming();
            evict_caches();
            state.ResumeTiming();
            Aux::fill(data, info, ds, prior);
            benchmark::DoNotOptimize(data.data());
            benchmark::DoNotOptimize(info.data());
        }
        state.SetItemsProcessed(state.iterations() * state.range(0));
    }

    using Recorder = TestSupport::BestTimes;

    void ratio(const Recorder& rec, const std::string& what, const std::string& num,
               const std::string& den, double goal) {
        const double a = rec.get(num), b = rec.get(den);
        if (a == 0 || b == 0) return;
        std::printf("  %-34s %10.3f ms / %10.3f ms = %6.2f  (goal <= %g: %s)\n", what.c_str(),
                    a / 1e6, b / 1e6, a / b, goal, a / b <= goal ? "ok" : "OVER");
    }

} // namespace

int main(int argc, char** argv) {
    // The toy data of the source tree unless the environment names a search path.
    ::setenv("VELTRANE_PATH", VELTRANE_SOURCE_DIR "/data", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (int plane : {0, 2}) {
        // Side by side, several repetitions each, so both see the same machine.
        benchmark::RegisterBenchmark("BareLoop", BM_BareLoop)
            ->Arg(plane)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(3)
            ->UseRealTime();
        benchmark::RegisterBenchmark("PlaneSelector", BM_PlaneSelector)
            ->Arg(plane)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(3)
            ->UseRealTime();
    }
    for (int n : {100000, 1000000}) {
        benchmark::RegisterBenchmark("DeposBySlice", BM_DeposBySlice)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->UseRealTime();
        for (int prior : {0, 1}) {
            benchmark::RegisterBenchmark("Fill", BM_Fill)
                ->Args({n, prior})
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->UseRealTime();
        }
    }

    Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    benchmark::Shutdown();

    std::printf("\nPlaneSelector on a %zu x %d frame against a bare hash-set loop over its "
                "traces:\n",
                anode()->channels().size(), kTicks);
    for (const char* plane : {"0", "2"}) {
        ratio(rec, std::string("plane ") + plane, std::string("PlaneSelector/") + plane,
              std::string("BareLoop/") + plane, 2.0);
    }
    std::printf("10^6 against 10^5 depositions:\n");
    ratio(rec, "depos_by_slice", "DeposBySlice/1000000", "DeposBySlice/100000", 11.0);
    ratio(rec, "fill", "Fill/1000000/0", "Fill/100000/0", 11.0);
    ratio(rec, "fill with priors", "Fill/1000000/1", "Fill/100000/1", 11.0);
    return 0;
}
