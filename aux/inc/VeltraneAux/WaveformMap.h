#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IWaveformMap.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Veltrane::Aux {

    /// Named waveforms loaded from waveform map files. Each file (JSON or Jsonnet, found on
    /// the search path) holds a list, or an object, of waveform objects {"name", "start"
    /// (0), "period" (500000 ns), "samples" ([])}; a later waveform replaces an earlier one
    /// of the same name. Filled by configure() from one thread, then read-only.
    class WaveformMap : public IWaveformMap, public IConfigurable {
      public:
        WaveformMap();
        virtual ~WaveformMap();

        std::vector<std::string> waveform_names() const override;
        IWaveform::pointer waveform_lookup(const std::string& name) const override;

        Configuration default_configuration() const override;
        /// Rebuilds the map from "filename": one file name or a list of them.
        void configure(const Configuration& cfg) override;

      private:
        std::unordered_map<std::string, IWaveform::pointer> m_wfs;
    };

} // namespace Veltrane::Aux
