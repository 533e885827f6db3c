/*
 * Makes simulated noise frames from a per-bin sigma spectrum, and measures such a spectrum back
 * from traces for comparison. For generation, noise_sigmas turns a loaded waveform, or a built-in
 * shape, into a full-length spectrum that generate_noise_frame passes to one of two trace makers.
 * For estimation, collect_noise gathers traces into a collector, sigma_deviations compares the
 * resulting sigmas with the wanted ones and spectrum_map puts them in JSON form. The parallel
 * loops are arranged so that the thread count does not change the random draws or the order of
 * merging.
 */
#include "VeltraneJobs/NoiseFrames.h"

#include "VeltraneAux/DftTools.h"
#include "VeltraneAux/ParallelRanges.h"
#include "VeltraneAux/RandTools.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/WaveformMap.h"
#include "VeltraneUtil/Binning.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/FastRandom.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // Channels collected together: results do not depend on the thread count.
    constexpr size_t k_noise_grain = 64;
    // Channels drawn together: each has its own stream, so any grain gives the same frame;
    // a fine one keeps the threads equally busy to the end.
    constexpr size_t k_draw_grain = 16;

    /// Counts work done on any thread and tells the progress callback, one call at a time.
    class ProgressCount {
      public:
        // The callback is held by reference, so it must outlive this object.
        ProgressCount(const Jobs::progress_f& progress, size_t total)
            : m_progress(progress), m_total(total) {}
        void add(size_t count) {
            if (!m_progress) return;
            // The callback runs with the lock held, so its done counts arrive in increasing order
            // even when ranges finish out of order. A slow callback therefore holds back other
            // threads that report.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done += count;
            m_progress(m_done, m_total);
        }

      private:
        const Jobs::progress_f& m_progress;
        size_t m_total, m_done{0};
        std::mutex m_mutex;
    };

    /// A generator of the chosen kind drawing from a batch source.
    std::unique_ptr<NoiseTools::Generator>
    make_generator(bool normal, const IDFT::pointer& dft,
                   std::function<NoiseTools::real_vector_t(size_t)> draw) {
        // The kind and the draws must agree: both callers use the same flag to give normal draws
        // to GeneratorN and uniform ones to GeneratorU.
        if (normal) return std::make_unique<NoiseTools::GeneratorN>(dft, draw);
        return std::make_unique<NoiseTools::GeneratorU>(dft, draw);
    }

    /// Every channel from its own random stream of the seed.
    void fresh_traces(const Jobs::NoiseFrameOptions& opts, const IDFT::pointer& dft,
                      const NoiseTools::real_vector_t& sigmas, ITrace::vector& traces,
                      ProgressCount& progress) {
        const bool normal = opts.generator == "N";
        Aux::parallel_ranges(
            traces.size(), k_draw_grain, opts.threads, [&](size_t begin, size_t end) {
                // The generator and its random state are local to the range, so threads share no
                // draws. The lambda reads rng by reference, which is why assigning to rng below
                // also changes what gen draws next.
                FastRandom rng;
                auto gen = make_generator(normal, dft, [&](size_t count) {
                    NoiseTools::real_vector_t out(count);
                    if (normal) {
                        rng.normal(out.data(), count);
                    }
                    else {
                        rng.uniform(out.data(), count);
                    }
                    return out;
                });
                for (size_t ch = begin; ch < end; ++ch) {
                    // Restarting the stream from seed and channel makes a trace independent of
                    // which range it falls in and of what was drawn before it.
                    rng = FastRandom(opts.seed, ch);
                    // Each index belongs to one range, so the slots of traces are written without
                    // a lock.
                    traces[ch] = std::make_shared<SimpleTrace>((int)ch, 0, gen->wave(sigmas));
                }
                progress.add(end - begin);
            });
    }

    /// One ring of draws: spectra drawn in channel order, their waves made in parallel.
    void recycled_traces(const Jobs::NoiseFrameOptions& opts, const IDFT::pointer& dft,
                         const NoiseTools::real_vector_t& sigmas, ITrace::vector& traces,
                         ProgressCount& progress) {
        const bool normal = opts.generator == "N";
        const size_t nchan = traces.size();
        FastRandom rng(opts.seed);
        // Both draw functions advance the same rng, so the order in which the recycling source
        // calls them is part of the result.
        RandTools::generator_f uni = [&] { return rng.uniform(); };
        RandTools::generator_f fresh =
            normal ? RandTools::generator_f([&] { return rng.normal(); }) : uni;
        RandTools::Recycling source(fresh, uni, opts.capacity, opts.replacement);
        auto gen = make_generator(normal, dft, [&](size_t count) { return source(count); });
        // Spectra are held for at most 256 channels at a time, which bounds memory. With 600
        // channels the blocks are 256, 256 and 88.
        const size_t block = k_noise_grain * 4;
        std::vector<NoiseTools::complex_vector_t> specs(std::min(block, nchan));
        for (size_t first = 0; first < nchan; first += block) {
            const size_t count = std::min(block, nchan - first);
            // This loop must stay serial and in channel order, because the channels share one
            // source and each draw depends on those before it.
            for (size_t ind = 0; ind < count; ++ind)
                specs[ind] = gen->spec(sigmas);
            // The inverse transforms use no random numbers, so they can run in any order without
            // changing the frame.
            Aux::parallel_ranges(count, 8, opts.threads, [&](size_t begin, size_t end) {
                for (size_t ind = begin; ind < end; ++ind) {
                    traces[first + ind] = std::make_shared<SimpleTrace>(
                        (int)(first + ind), 0, DftTools::inv_c2r(dft, specs[ind]));
                }
            });
            progress.add(count);
        }
    }

} // namespace

// The tick is in nanoseconds, hence the factor 1e3 to reach MHz: 1000 ticks of 500 ns last 500000
// ns and give bins of 0.002 MHz.
double Jobs::bin_width_mhz(int nticks, double tick) { return 1e3 / (nticks * tick); }

// The shape is 1 at zero frequency, peaks at 1 + 4 = 5 where the frequency equals f0, and falls
// back towards 1 above it.
double Jobs::default_sigma(double freq_mhz) {
    const double f0 = 0.08;
    return 1.0 + 4.0 * (freq_mhz / f0) * std::exp(1.0 - freq_mhz / f0);
}

IWaveform::pointer Jobs::spectrum_waveform(const std::string& filename, const std::string& name) {
    // An empty file name is not an error: the null result makes noise_sigmas use default_sigma.
    if (filename.empty()) return nullptr;
    WaveformMap wfm;
    auto cfg = wfm.default_configuration();
    cfg["filename"] = filename;
    wfm.configure(cfg);
    auto wf = wfm.waveform_lookup(name);
    if (!wf) raise<ValueError>("no waveform \"%s\" in spectrum file %s", name, filename);
    if (wf->waveform_samples().empty()) {
        raise<ValueError>("waveform \"%s\" in spectrum file %s has no samples", name, filename);
    }
    return wf;
}

NoiseTools::real_vector_t Jobs::noise_sigmas(const IWaveform::pointer& spectrum, int nticks,
                                             double tick) {
    const int n = nticks;
    const int nhalf = n / 2;
    const double df = bin_width_mhz(n, tick);
    // Only bins 0 to n/2 are independent for a real waveform; the rest are filled in by mirroring
    // below.
    std::vector<float> half(nhalf + 1);
    if (!spectrum) {
        for (int k = 0; k <= nhalf; ++k)
            half[k] = default_sigma(k * df);
    }
    else {
        // The upper edge lies one bin beyond the last index, so that nhalf + 1 bins have a width
        // of exactly df.
        half = spectrum->waveform_samples(Binning(nhalf + 1, 0.0, (nhalf + 1) * df));
    }
    NoiseTools::real_vector_t sig(n);
    // Bin n - k repeats bin k. For n = 6 the half indices run 0 1 2 3 2 1, and for n = 5 they run
    // 0 1 2 2 1, where no bin stands alone at the middle.
    for (int k = 0; k < n; ++k)
        sig[k] = half[k <= nhalf ? k : n - k];
    return sig;
}

IFrame::pointer Jobs::generate_noise_frame(const NoiseFrameOptions& opts, const IDFT::pointer& dft,
                                           const NoiseTools::real_vector_t& sigmas,
                                           const progress_f& progress) {
    const size_t nchan = opts.channels;
    ITrace::vector traces(nchan);
    ProgressCount count(progress, nchan);
    // Any source other than "recycling" gets the independent stream per channel.
    if (opts.source == "recycling") {
        recycled_traces(opts, dft, sigmas, traces, count);
    }
    else {
        fresh_traces(opts, dft, sigmas, traces, count);
    }
    auto sframe = std::make_shared<SimpleFrame>(opts.ident, 0.0, traces, opts.tick);
    if (!opts.trace_tag.empty()) {
        // The tag lists trace indices, which here equal the channel numbers because traces are
        // stored in channel order.
        IFrame::trace_list_t all(nchan);
        for (size_t ch = 0; ch < nchan; ++ch)
            all[ch] = ch;
        sframe->tag_traces(opts.trace_tag, all);
    }
    if (!opts.frame_tag.empty()) sframe->tag_frame(opts.frame_tag);
    return sframe;
}

NoiseTools::Collector Jobs::collect_noise(const IDFT::pointer& dft, const ITrace::vector& traces,
                                          size_t nsamples, int threads,
                                          const progress_f& progress) {
    // Rounds up, so 130 traces make blocks of 64, 64 and 2. No traces make no blocks, and the
    // result is an initialised collector without waves.
    const size_t nblocks = (traces.size() + k_noise_grain - 1) / k_noise_grain;
    std::vector<NoiseTools::Collector> blocks(nblocks);
    // Progress is counted in blocks here, not in traces.
    ProgressCount count(progress, nblocks);
    Aux::parallel_ranges(nblocks, 1, threads, [&](size_t begin, size_t end) {
        for (size_t blk = begin; blk < end; ++blk) {
            auto& one = blocks[blk];
            one.init(dft, nsamples);
            const size_t last = std::min(traces.size(), (blk + 1) * k_noise_grain);
            for (size_t ind = blk * k_noise_grain; ind < last; ++ind)
                one.add(traces[ind]->charge());
        }
        count.add(end - begin);
    });
    NoiseTools::Collector all(dft, nsamples);
    // Merging follows block order after the threads are done. Floating-point sums depend on their
    // order, so merging as blocks finish could change the last digits from run to run.
    for (const auto& one : blocks)
        all.merge(one);
    return all;
}

Jobs::SigmaDeviations Jobs::sigma_deviations(const NoiseTools::real_vector_t& wanted,
                                             const NoiseTools::spectrum_t& estimated) {
    // The upper half mirrors the lower one, so comparing bins 0 to n/2 avoids counting the same
    // deviation twice.
    const size_t nhalf = wanted.size() / 2;
    if (estimated.size() < nhalf + 1) {
        raise<ValueError>("an estimate of %d bins cannot be compared with a spectrum of %d",
                          estimated.size(), wanted.size());
    }
    std::vector<double> devs;
    for (size_t k = 0; k <= nhalf && k < wanted.size(); ++k) {
        const double want = wanted[k];
        // A relative deviation needs a positive divisor, so bins with zero sigma are left out.
        // Wanted 2.0 against estimated 2.1 gives 0.05.
        if (want > 0) devs.push_back(std::abs(estimated[k] - want) / want);
    }
    if (devs.empty()) {
        raise<ValueError>("the spectrum has no positive sigma to compare against");
    }
    std::sort(devs.begin(), devs.end());
    // After sorting the last entry is the maximum. For an even count the median is the upper of
    // the middle two: of four values, the third.
    return {devs.back(), devs[devs.size() / 2]};
}

Configuration Jobs::spectrum_map(const std::string& name, const NoiseTools::spectrum_t& estimated,
                                 double bin_width_mhz) {
    Configuration wf;
    wf["name"] = name;
    wf["start"] = 0.0;
    wf["period"] = bin_width_mhz;
    // Set explicitly so that an empty estimate gives an empty array and not null.
    wf["samples"] = Json::arrayValue;
    const size_t nhalf = estimated.size() / 2;
    // Keeps the non-mirrored half: an estimate of 6 bins is stored as 4 samples. The second
    // condition matters only for an empty estimate.
    for (size_t k = 0; k <= nhalf && k < estimated.size(); ++k)
        wf["samples"].append(estimated[k]);
    Configuration all = Json::arrayValue;
    all.append(wf);
    return all;
}
