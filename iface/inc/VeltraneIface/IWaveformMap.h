#pragma once

#include "VeltraneIface/IWaveform.h"

#include <string>
#include <vector>

namespace Veltrane {

    /// Named waveforms, looked up by name. Read-only once configured.
    class IWaveformMap : public IComponent<IWaveformMap> {
      public:
        virtual ~IWaveformMap();
        /// The names of all waveforms, in no defined order.
        virtual std::vector<std::string> waveform_names() const { return {}; }
        /// The waveform of the name, or null when there is none.
        virtual IWaveform::pointer waveform_lookup(const std::string& name) const = 0;
    };

} // namespace Veltrane
