#pragma once

#include "VeltraneIface/Interface.h"

#include <vector>

namespace Veltrane {

    class Binning;

    /// A uniformly sampled waveform that can be resampled onto any binning.
    class IWaveform : public IComponent<IWaveform> {
      public:
        using sequence_type = std::vector<float>;

        virtual ~IWaveform();
        /// Time of the first sample.
        virtual double waveform_start() const = 0;
        /// Time between samples.
        virtual double waveform_period() const = 0;
        /// The samples.
        virtual const sequence_type& waveform_samples() const = 0;
        /// One value per bin, taken at each bin's lower edge.
        virtual sequence_type waveform_samples(const Binning& binning) const = 0;
    };

} // namespace Veltrane
