#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFrameTensorSet.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Veltrane::Aux {

    /// Function node writing each frame as a tensor set in the configured layout, with the
    /// sample transform y = (x + baseline) * scale + offset and optional 16-bit digitizing.
    /// The set's identifier is the frame's; a null frame gives a null set.
    class FrameTensor : public Logger, public IConfigurable, public IFrameTensorSet {
      public:
        FrameTensor();
        virtual ~FrameTensor();

        bool operator()(const input_pointer& in, output_pointer& out) override;
        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        std::string m_datapath{"frames/%d"};
        TensorDM::FrameTensorMode m_mode{TensorDM::FrameTensorMode::tagged};
        bool m_digitize{false};
        double m_offset{0}, m_scale{1}, m_baseline{0};
        TensorDM::sample_transform_t m_transform; // empty for the identity
        uint64_t m_count{0};
    };

} // namespace Veltrane::Aux
