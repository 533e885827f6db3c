// Frame tools against a plain memcpy of the same number of float bytes.
#include "FrameTestHelpers.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/SimpleFrame.h"
#include "frames/detail/FrameFill.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>

using namespace Veltrane;

namespace {

    // Times memcpy, Aux::fill, the fill kernels and Aux::sum on frames of one size, then divides
    // their times by the memcpy's. The two input frames are built once and shared by the
    // benchmarks that need them, and main builds them before any timing starts. RatioReporter
    // collects the time per iteration by benchmark name while the runs go on. Its summary looks
    // those names up, so it has to be called after the runs have ended.
    constexpr int nchans = 2560;
    constexpr int nticks = 6000;
    // The cast comes before the product, so the byte counts derived from it are computed in
    // size_t: 2560 * 6000 = 15,360,000 floats, or 61,440,000 bytes.
    constexpr size_t nfloats = (size_t)nchans * nticks;

    const IFrame::pointer& frame_a() {
        static const IFrame::pointer f = TestSupport::noise_frame(1, nchans, nticks, 1);
        return f;
    }
    const IFrame::pointer& frame_b() {
        static const IFrame::pointer f = TestSupport::noise_frame(2, nchans, nticks, 2);
        return f;
    }

    void BM_memcpy(benchmark::State& state) {
        // Filling both vectors touches their pages before the loop, so page faults stay out of the
        // reference time.
        std::vector<float> src(nfloats, 1.0f), dst(nfloats, 0.0f);
        for (auto _ : state) {
            std::memcpy(dst.data(), src.data(), nfloats * sizeof(float));
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * nfloats * sizeof(float));
    }
    // UseRealTime appends "/real_time" to the registered name, and the summary searches for
    // exactly that spelling.
    BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

    void BM_fill(benchmark::State& state) {
        const auto& traces = *frame_a()->traces();
        Array::array_xxf arr(nchans, nticks);
        // Zeroed once, outside the timed loop: each iteration starts from what the one before left
        // in the array.
        arr.setZero();
        for (auto _ : state) {
            auto chans = Aux::fill(arr, traces);
            benchmark::DoNotOptimize(arr.data());
            benchmark::DoNotOptimize(chans.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * nfloats * sizeof(float));
    }
    BENCHMARK(BM_fill)->Unit(benchmark::kMillisecond)->UseRealTime();

    // The fill's kernels alone, on the frame's traces as segments: the tiled fill on each path
    // and the plain loop it replaces.
    enum class Fill { simd, portable, plain };

    void BM_fill_kernel(benchmark::State& state, Fill how) {
        namespace detail = Aux::detail;
        // Built before the loop, so that only the kernels are timed. The segments are given the
        // addresses of the traces' samples, which relies on the static in frame_a keeping the
        // frame alive.
        std::vector<detail::Segment> segs;
        for (const auto& trace : *frame_a()->traces()) {
            segs.push_back({trace->channel(), 0, trace->charge().data(),
                            (Eigen::Index)trace->charge().size()});
        }
        Array::array_xxf arr(nchans, nticks);
        arr.setZero();
        for (auto _ : state) {
            if (how == Fill::plain) {
                detail::add_segments_reference(arr, segs, true);
            }
            else {
                detail::add_segments(arr, segs, true,
                                     how == Fill::simd ? detail::FillPath::simd
                                                       : detail::FillPath::portable);
            }
            benchmark::DoNotOptimize(arr.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * nfloats * sizeof(float));
    }
    // The second argument becomes part of the name, giving "BM_fill_kernel/simd/real_time";
    // renaming a capture means changing the strings in summary too.
    BENCHMARK_CAPTURE(BM_fill_kernel, simd, Fill::simd)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    BENCHMARK_CAPTURE(BM_fill_kernel, portable, Fill::portable)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    BENCHMARK_CAPTURE(BM_fill_kernel, plain, Fill::plain)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

    void BM_sum(benchmark::State& state) {
        const IFrame::vector frames{frame_a(), frame_b()};
        for (auto _ : state) {
            // The result is released at the end of each iteration, so its destruction is timed
            // along with the sum.
            auto out = Aux::sum(frames, 3);
            benchmark::DoNotOptimize(out.get());
        }
        // Counts one frame's worth of floats although two frames go in, which keeps the rate on
        // the memcpy's scale.
        state.SetBytesProcessed(state.iterations() * nfloats * sizeof(float));
    }
    BENCHMARK(BM_sum)->Unit(benchmark::kMillisecond)->UseRealTime();

    // Console output plus the ratio of each tool's time to the memcpy's.
    class RatioReporter : public benchmark::ConsoleReporter {
      public:
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const auto& run : runs) {
                // Aggregates such as the mean of repetitions are left out, and a run without
                // iterations would divide by zero.
                if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
                // The accumulated time covers all iterations, hence the division. With repetitions
                // the last one overwrites the earlier ones.
                times[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
            }
        }
        void summary() const {
            auto ref = times.find("BM_memcpy/real_time");
            // A command-line filter can leave the memcpy out, and then there is nothing to divide
            // by.
            if (ref == times.end()) return;
            std::cout << "\nratio to memcpy of " << nfloats * sizeof(float)
                      << " bytes (goal < 2):\n";
            for (const auto& [name, t] : times) {
                if (name == ref->first) continue;
                std::cout << "  " << name << ": " << t / ref->second << "\n";
            }
            // This quotient is the other way up, so larger is better: plain at 30 ms and simd at
            // 10 ms print 3.
            auto plain = times.find("BM_fill_kernel/plain/real_time");
            if (plain == times.end()) return;
            std::cout << "gain of the tiled fill over the plain loop:\n";
            for (const char* path : {"simd", "portable"}) {
                auto it = times.find(std::string("BM_fill_kernel/") + path + "/real_time");
                if (it != times.end())
                    std::cout << "  " << path << ": " << plain->second / it->second << "\n";
            }
        }

      private:
        std::map<std::string, double> times;
    };

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Called for the side effect of building the static frame here rather than inside the first
    // benchmark that uses it.
    frame_a();
    frame_b();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.summary();
    benchmark::Shutdown();
    return 0;
}
