#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFrameSource.h"
#include "VeltraneJobs/NoiseFrames.h"

#include <string>

namespace Veltrane::Jobs {

    /// Source of "count" noise frames, then the end of stream. Frame i (ident i) is the frame
    /// that generate_noise_frame() draws with the seed "seed" + i (modulo 2^32), so frame 0 is
    /// the one of the noise command for the same settings. Configuration (defaults):
    /// "channels" (2560), "ticks" (6000), "tick" (0.5 us), "spectrum" ("": the built-in shape,
    /// else a waveform map file) with its waveform "noise_name" ("noise"), "generator" ("N" or
    /// "U"), "source" ("fresh" or "recycling", with "capacity" 1048576 and "replacement"
    /// 0.25), "seed" (12345), "count" (1), "threads" (0: those of the run it is called in;
    /// the frames do not depend on it),
    /// "dft" ("FftwDFT", type:name of the DFT service), "tag" (trace tag of every trace, ""
    /// for none) and "frame_tag" ("" for none).
    class NoiseFrameSource : public Aux::Logger, public IFrameSource, public IConfigurable {
      public:
        NoiseFrameSource();
        virtual ~NoiseFrameSource();

        bool operator()(output_pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

        /// taginfo() of the last frame made, "" before the first.
        const std::string& last_frame() const { return m_last_frame; }

      private:
        NoiseFrameOptions m_opts;
        std::string m_spectrum, m_noise_name{"noise"}, m_dft_tn{"FftwDFT"};
        int m_count{1};
        IDFT::pointer m_dft;
        NoiseTools::real_vector_t m_sigmas;
        int m_next{0};
        std::string m_last_frame;
    };

} // namespace Veltrane::Jobs
