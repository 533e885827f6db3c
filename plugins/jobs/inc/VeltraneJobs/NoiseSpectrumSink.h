#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneAux/NoiseTools.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFrameSink.h"
#include "VeltraneIface/IWaveform.h"
#include "VeltraneJobs/NoiseFrames.h"

#include <string>

namespace Veltrane::Jobs {

    /// Sink estimating the per-frequency sigmas of the traces of every frame it receives, as
    /// the noise command does (collect_noise()); at the end of stream it logs the largest and
    /// the median relative deviation of the estimate from a spectrum and writes the estimate
    /// as a waveform map file (spectrum_map()). Configuration (defaults): "output" ("": write
    /// nothing; the target is checked at configure, the file written whole), "spectrum" (""
    /// the built-in shape, else a waveform map file) with its waveform "noise_name"
    /// ("noise", also the name of the written waveform), "tag" (trace tag of the traces to
    /// use; "" every trace), "dft" ("FftwDFT") and "threads" (0: those of the run it is called
    /// in; the estimate does not depend
    /// on it). Every trace has the length of the first one, every frame its tick; frames
    /// after the end of stream raise RuntimeError until configured again.
    class NoiseSpectrumSink : public Aux::Logger, public IFrameSink, public IConfigurable {
      public:
        NoiseSpectrumSink();
        virtual ~NoiseSpectrumSink();

        bool operator()(const input_pointer& in) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

        /// What the stream gave: filled at its end of stream (waves 0 when no trace came).
        struct Estimate {
            size_t frames{0}, waves{0};
            NoiseTools::spectrum_t sigmas; ///< every frequency bin, mirrored halves
            SigmaDeviations deviations;    ///< from the configured spectrum
            std::string last_frame;        ///< taginfo() of the stream's last frame
        };
        const Estimate& estimate() const { return m_estimate; }

      private:
        void add_frame(const IFrame& frame);
        void finish();

        std::string m_output, m_spectrum, m_noise_name{"noise"}, m_tag, m_dft_tn{"FftwDFT"};
        int m_threads{0};
        IDFT::pointer m_dft;
        IWaveform::pointer m_wanted; // null for the built-in shape
        Aux::NoiseTools::Collector m_collector;
        size_t m_nsamples{0}; // 0 until the first trace
        double m_tick{0};
        size_t m_nframes{0};
        bool m_ended{false};
        std::string m_last_frame;
        Estimate m_estimate;
    };

} // namespace Veltrane::Jobs
