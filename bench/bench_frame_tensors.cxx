// Frame tensor conversions against a memcpy of the frame's sample bytes, with peak heap use
// counted by the global allocation functions of this program.
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/TensorDMframe.h"

#include "ColdTiming.h"
#include "HeapCount.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::TensorDM;

namespace {

    // ---- inputs --------------------------------------------------------------------------

    constexpr int kChannels = 2560, kTicks = 6000;

    // Builds a frame of nchan traces with nticks samples each, identical on every run because the
    // seed is fixed. The start tick of trace ch is (ch * tbin_step) % 1000: with step 0 all traces
    // start together and form a full rectangle, with step 7 trace 142 starts at 994 and trace 143
    // wraps round to 1.
    IFrame::pointer make_frame(int nchan, int nticks, int tbin_step = 0) {
        ITrace::vector traces;
        traces.reserve(nchan);
        unsigned seed = 12345;
        for (int ch = 0; ch < nchan; ++ch) {
            ITrace::ChargeSequence charge(nticks);
            for (auto& q : charge) {
                // Unsigned arithmetic wraps by definition, so this generator may overflow freely.
                // The seed carries on from one trace to the next, so the traces differ.
                seed = seed * 1664525u + 1013904223u;
                // The top 12 bits give 0 to 4095, so samples run from -512.0 to 511.75 in steps of
                // 0.25. Both signs and fractional values occur, which gives the integer
                // conversions something to cut off.
                q = float(int(seed >> 20) - 2048) * 0.25f;
            }
            traces.push_back(std::make_shared<SimpleTrace>(ch, (ch * tbin_step) % 1000, charge));
        }
        auto frame = std::make_shared<SimpleFrame>(1, 0.0, traces, 0.5);
        // The tag covers all traces by their position in the vector, with one summary value of 1.0
        // for each index, so the conversions also have tag data to carry.
        IFrame::trace_list_t every(nchan);
        for (int ind = 0; ind < nchan; ++ind)
            every[ind] = ind;
        frame->tag_traces("gauss", every, IFrame::trace_summary_t(nchan, 1.0));
        return frame;
    }

    // Built on the first call and shared by the dense benchmarks. They fetch it before their timed
    // loop starts, which keeps the construction out of the results.
    const IFrame::pointer& big_frame() {
        static const IFrame::pointer frame = make_frame(kChannels, kTicks);
        return frame;
    }
    // 2560 * 6000 * 4 = 61,440,000 bytes, the base for both the throughput and the relative memory
    // counters.
    constexpr double kSampleBytes = double(kChannels) * kTicks * sizeof(float);

    // Filled by timed_loop_cold, then read by set_ratio and by the summary in main. A benchmark
    // that was filtered out on the command line has no entry.
    std::map<std::string, double> g_seconds; // per-iteration time of each benchmark

    /// As timed_loop, each call starting with cold caches when cold is set. One untimed call
    /// first grows the heap to its steady state, as in a job that converts many frames;
    /// otherwise a single timed call of a large set would mostly measure first-touch page
    /// faults of memory fresh from the system.
    template <typename F>
    void timed_loop_cold(benchmark::State& state, const std::string& name, bool cold, F&& body) {
        // The library may call a benchmark function several times while it settles on an iteration
        // count; each call overwrites the entry, so the last one stands.
        g_seconds[name] = TestSupport::timed_loop(state, std::forward<F>(body), cold);
    }

    /// Time each call of body alone: its result is released after the clock stops, since
    /// freeing the output belongs to whoever consumes it.
    template <typename F>
    void timed_loop(benchmark::State& state, const std::string& name, F&& body) {
        timed_loop_cold(state, name, false, std::forward<F>(body));
    }

    // Call this after the timed loop of name, which stores the numerator. The counter is left out
    // when ref has not run yet. The count test comes first because operator[] would insert a zero
    // entry for a missing name.
    void set_ratio(benchmark::State& state, const std::string& name, const std::string& ref) {
        if (g_seconds.count(ref) && g_seconds[ref] > 0) {
            state.counters["x_" + ref] = g_seconds[name] / g_seconds[ref];
        }
    }

    // ---- references ----------------------------------------------------------------------

    /// Copy every trace's samples into a new buffer, as a conversion must.
    void BM_memcpy_fresh(benchmark::State& state) {
        const auto traces = big_frame()->traces();
        timed_loop(state, "memcpy_fresh", [&] {
            // new float[] leaves the memory uninitialised, so the memcpy is the first write to it;
            // make_unique would zero the buffer first and add a second pass to the reference time.
            std::unique_ptr<float[]> dst(new float[size_t(kChannels) * kTicks]);
            float* out = dst.get();
            for (const auto& tr : *traces) {
                // The buffer has room for exactly kChannels * kTicks samples, which fits because
                // make_frame gives each trace of the big frame kTicks of them.
                std::memcpy(out, tr->charge().data(), tr->charge().size() * sizeof(float));
                out += tr->charge().size();
            }
            // Makes the compiler treat the copied bytes as observed, so the copy cannot be
            // dropped.
            benchmark::ClobberMemory();
            return dst;
        });
        state.SetBytesProcessed(int64_t(state.iterations() * kSampleBytes));
    }

    /// The same into a buffer that is already mapped (the stricter reference).
    void BM_memcpy_warm(benchmark::State& state) {
        const auto traces = big_frame()->traces();
        // The vector zero-fills its storage here, which touches every page before the clock runs.
        std::vector<float> dst(size_t(kChannels) * kTicks);
        timed_loop(state, "memcpy_warm", [&] {
            float* out = dst.data();
            for (const auto& tr : *traces) {
                std::memcpy(out, tr->charge().data(), tr->charge().size() * sizeof(float));
                out += tr->charge().size();
            }
            benchmark::ClobberMemory();
            return out;
        });
        state.SetBytesProcessed(int64_t(state.iterations() * kSampleBytes));
    }

    // ---- dense layout --------------------------------------------------------------------

    void report_memory(benchmark::State& state, long extra) {
        // Megabytes are decimal. An extra peak of 61,440,000 bytes shows as 61.44 and as 1.0 times
        // the samples.
        state.counters["peak_extra_MB"] = double(extra) / 1e6;
        state.counters["peak_extra_x_samples"] = double(extra) / kSampleBytes;
    }

    void BM_as_tensors_unified(benchmark::State& state) {
        const auto& frame = big_frame();
        const bool truncate = state.range(0);
        const std::string name = truncate ? "as_tensors_unified_i2" : "as_tensors_unified";
        // Heap use is taken from a separate call, before the timed ones. The tensors stay alive
        // until the end of the lambda, so the peak includes the output itself.
        report_memory(state, HeapCount::peak_extra([&] {
                          auto tens = as_tensors(frame, "frames/1", FrameTensorMode::unified,
                                                 truncate, nullptr);
                          benchmark::DoNotOptimize(tens);
                      }));
        timed_loop(state, name, [&] {
            return as_tensors(frame, "frames/1", FrameTensorMode::unified, truncate, nullptr);
        });
        set_ratio(state, name, "memcpy_fresh");
        set_ratio(state, name, "memcpy_warm");
    }

    void BM_as_tensors_unified_transform(benchmark::State& state) {
        const auto& frame = big_frame();
        // Works out to 2x - 1, so 3 becomes 5. It is called through the function object, so this
        // case shows the cost of a transform compared with passing nullptr.
        const sample_transform_t tr = [](float x) { return float((double(x) + 1.0) * 2.0 - 3.0); };
        timed_loop(state, "as_tensors_unified_transform", [&] {
            return as_tensors(frame, "frames/1", FrameTensorMode::unified, false, tr);
        });
        set_ratio(state, "as_tensors_unified_transform", "memcpy_fresh");
    }

    void BM_as_frame_unified(benchmark::State& state) {
        const bool truncate = state.range(0);
        const std::string name = truncate ? "as_frame_unified_i2" : "as_frame_unified";
        // The input set is made once, untimed, and reused by each call. Reading uses the same path
        // string as writing.
        const auto tens =
            as_tensors(big_frame(), "frames/1", FrameTensorMode::unified, truncate, nullptr);
        report_memory(state, HeapCount::peak_extra([&] {
                          auto frame = as_frame(tens, "frames/1", nullptr);
                          benchmark::DoNotOptimize(frame);
                      }));
        timed_loop(state, name, [&] { return as_frame(tens, "frames/1", nullptr); });
        set_ratio(state, name, "memcpy_fresh");
        set_ratio(state, name, "memcpy_warm");
    }

    // ---- sparse layout scaling -----------------------------------------------------------

    const IFrame::pointer& sparse_frame(int ntraces) {
        // One frame per size, kept until exit. References into a std::map survive later
        // insertions, so a returned one stays valid when another size is added.
        static std::map<int, IFrame::pointer> frames;
        auto& frame = frames[ntraces];
        // Short traces of 20 samples make the per-trace work weigh heavily. As 7 and 1000 share no
        // factor, the start ticks go through all 1000 values before repeating.
        if (!frame) frame = make_frame(ntraces, 20, 7);
        return frame;
    }

    // Both sizes are measured from cold caches (arg 1, the case of a tensor set that has
    // just arrived) and with whatever the previous call left in the caches (arg 0).
    std::string sparse_name(const char* what, int n, bool cold) {
        // Gives for example as_frame_sparse_10000_cold. The benchmarks store under this key and
        // main looks it up, so both must build it here.
        return std::string(what) + "_" + std::to_string(n) + (cold ? "_cold" : "_hot");
    }

    void BM_as_tensors_sparse(benchmark::State& state) {
        const int n = int(state.range(0));
        const bool cold = state.range(1);
        const auto& frame = sparse_frame(n);
        const std::string name = sparse_name("as_tensors_sparse", n, cold);
        timed_loop_cold(state, name, cold, [&] {
            return as_tensors(frame, "frames/1", FrameTensorMode::sparse, false, nullptr);
        });
        // Compares with the 10000-trace run in the same cache state. Linear scaling gives about 10
        // for 100000 traces and 100 for 1000000; the 10000 run itself gets 1.
        set_ratio(state, name, sparse_name("as_tensors_sparse", 10000, cold));
    }

    void BM_as_frame_sparse(benchmark::State& state) {
        const int n = int(state.range(0));
        const bool cold = state.range(1);
        const auto tens =
            as_tensors(sparse_frame(n), "frames/1", FrameTensorMode::sparse, false, nullptr);
        const std::string name = sparse_name("as_frame_sparse", n, cold);
        timed_loop_cold(state, name, cold, [&] { return as_frame(tens, "frames/1", nullptr); });
        set_ratio(state, name, sparse_name("as_frame_sparse", 10000, cold));
    }

} // namespace

// Benchmarks run in the order registered. The two memcpy references come first because set_ratio
// can only use times that are already stored.
BENCHMARK(BM_memcpy_fresh)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_warm)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_as_tensors_unified)->UseManualTime()->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_as_tensors_unified_transform)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_as_frame_unified)->UseManualTime()->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The arguments are trace count and cold flag. Within each cache state 10000 comes first, as the
// larger sizes are divided by it.
BENCHMARK(BM_as_tensors_sparse)
    ->UseManualTime()
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_as_frame_sparse)
    ->UseManualTime()
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Returns -1 when either time is missing or the reference is not positive, so a filtered run
    // prints -1.00 in the summary instead of dividing by zero.
    auto ratio = [](const std::string& a, const std::string& b) {
        if (!g_seconds.count(a) || !g_seconds.count(b) || g_seconds[b] <= 0) return -1.0;
        return g_seconds[a] / g_seconds[b];
    };
    std::printf("\nSummary (time ratios measured in this run):\n");
    // These must match the names the benchmarks store their times under; a mismatch would print as
    // -1.00.
    for (const char* one :
         {"as_tensors_unified", "as_tensors_unified_i2", "as_tensors_unified_transform",
          "as_frame_unified", "as_frame_unified_i2"}) {
        std::printf("  %-30s %6.2fx memcpy (fresh buffer), %6.2fx memcpy (warm buffer)  "
                    "[goal <= 3x]\n",
                    one, ratio(one, "memcpy_fresh"), ratio(one, "memcpy_warm"));
    }
    for (const char* what : {"as_tensors_sparse", "as_frame_sparse"}) {
        for (bool cold : {true, false}) {
            // 10k to 100k is the goal; 100k to 1M, where both sets are larger than the
            // last-level cache, is shown beside it.
            std::printf("  %-17s 1M/100k traces (%s caches): %6.2f\n", what, cold ? "cold" : "hot ",
                        ratio(sparse_name(what, 1000000, cold), sparse_name(what, 100000, cold)));
            // Ten times the traces should cost about ten times the time, so a goal of 12 leaves 20
            // percent for cache effects and noise, while quadratic growth would show near 100.
            std::printf("  %-17s 100k/10k traces (%s caches): %6.2f  [goal <= 12]\n", what,
                        cold ? "cold" : "hot ",
                        ratio(sparse_name(what, 100000, cold), sparse_name(what, 10000, cold)));
        }
    }
    return 0;
}
