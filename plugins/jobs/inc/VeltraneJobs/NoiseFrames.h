#pragma once

#include "VeltraneAux/NoiseTools.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IDFT.h"
#include "VeltraneIface/IFrame.h"
#include "VeltraneIface/IWaveform.h"

#include <cstddef>
#include <functional>
#include <string>

namespace Veltrane::Jobs {

    namespace NoiseTools = Aux::NoiseTools;

    /// How a noise frame is drawn. The sizes and ranges are the caller's to check.
    struct NoiseFrameOptions {
        int channels{2560};
        int ticks{6000};
        double tick{500.0};          ///< sampling period, ns
        std::string generator{"N"};  ///< "N": normal draws; "U": uniform draws
        std::string source{"fresh"}; ///< "fresh": a stream per channel; "recycling": one ring
        unsigned seed{12345};
        size_t capacity{1 << 20}; ///< values in the recycling ring
        double replacement{0.25}; ///< share of the recycled values drawn anew, in (0, 1]
        int threads{1};           ///< threads to draw with; the frame does not depend on it
        int ident{0};             ///< of the frame
        std::string trace_tag;    ///< tag of every trace; none when empty
        std::string frame_tag;    ///< tag of the frame; none when empty
    };

    /// Told the count of work done so far and the total; called by one thread at a time.
    using progress_f = std::function<void(size_t done, size_t total)>;

    /// Frequency bin width in MHz of a waveform of nticks ticks of tick ns.
    double bin_width_mhz(int nticks, double tick);

    /// The built-in shape of per-frequency sigmas: a low-frequency bump over a white floor.
    double default_sigma(double freq_mhz);

    /// The waveform `name` of the waveform map file `filename` (found on the search path),
    /// or null for an empty file name. ValueError naming the file and the waveform when the
    /// file has no such waveform or it has no samples.
    IWaveform::pointer spectrum_waveform(const std::string& filename, const std::string& name);

    /// Per-frequency sigmas for every bin of a full spectrum of nticks bins of tick ns: the
    /// half spectrum (bins 0 to nticks / 2, frequency in MHz) sampled from the waveform, or
    /// the built-in shape for a null one, mirrored into the upper bins.
    NoiseTools::real_vector_t noise_sigmas(const IWaveform::pointer& spectrum, int nticks,
                                           double tick);

    /// A frame of noise with the given per-frequency sigmas (nticks of them): ident
    /// opts.ident, time 0, one trace per channel 0 to channels - 1 at tbin 0. Fresh draws:
    /// channel ch draws from its own stream FastRandom(seed, ch). Recycled draws: one ring fed
    /// by FastRandom(seed), spectra drawn in channel order, their waves made on the threads.
    /// Progress counts channels.
    IFrame::pointer generate_noise_frame(const NoiseFrameOptions& opts, const IDFT::pointer& dft,
                                         const NoiseTools::real_vector_t& sigmas,
                                         const progress_f& progress = {});

    /// The spectral statistics of the traces' samples, padded to nsamples: blocks of traces
    /// collected on the threads and merged in trace order, so that the result does not depend
    /// on the thread count. Progress counts blocks. ValueError (from the collector) for an
    /// empty trace or one longer than nsamples.
    NoiseTools::Collector collect_noise(const IDFT::pointer& dft, const ITrace::vector& traces,
                                        size_t nsamples, int threads,
                                        const progress_f& progress = {});

    /// How far an estimate is from the sigmas it was drawn with.
    struct SigmaDeviations {
        double max{0};    ///< largest relative deviation
        double median{0}; ///< median relative deviation
    };

    /// The relative deviations |estimated - wanted| / wanted over the bins 0 to
    /// wanted.size() / 2 where wanted is positive. ValueError when no bin is, or when the
    /// estimate has fewer bins.
    SigmaDeviations sigma_deviations(const NoiseTools::real_vector_t& wanted,
                                     const NoiseTools::spectrum_t& estimated);

    /// The half spectrum (bins 0 to nsamples / 2) of an estimate as the content of a waveform
    /// map file: a list of one waveform {"name", "start": 0, "period": the bin width in MHz,
    /// "samples"}, which spectrum_waveform() reads back.
    Configuration spectrum_map(const std::string& name, const NoiseTools::spectrum_t& estimated,
                               double bin_width_mhz);

} // namespace Veltrane::Jobs
