#pragma once

#include "VeltraneIface/ChannelMasks.h"

#include <utility>
#include <vector>

namespace Veltrane::Waveform {

    /// A sampled real waveform.
    using realseq_t = std::vector<float>;

    /// (mean, root-mean-square about the mean) of the samples, computed in double;
    /// (0, 0) for no samples. A NaN or infinite sample makes both non-finite.
    std::pair<double, double> mean_rms(const realseq_t& wave);

} // namespace Veltrane::Waveform
