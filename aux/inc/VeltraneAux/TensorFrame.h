#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetFrame.h"

#include <cstdint>
#include <functional>
#include <regex>

namespace Veltrane::Aux {

    /// Function node rebuilding a frame from the first tensor of a set whose whole
    /// "datapath" matches "dpre", with the inverse sample transform
    /// y = (x - offset) / scale - baseline. No match gives a null frame.
    class TensorFrame : public Logger, public ITensorSetFrame, public IConfigurable {
      public:
        TensorFrame();
        virtual ~TensorFrame();

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;
        bool operator()(const input_pointer& in, output_pointer& out) override;

      private:
        std::regex m_dpre;
        double m_offset{0}, m_scale{1}, m_baseline{0};
        std::function<float(float)> m_transform;
        uint64_t m_count{0};
        std::string m_dpre_text{"frames/[[:digit:]]+$"};
        bool m_identity{false};
    };

} // namespace Veltrane::Aux
