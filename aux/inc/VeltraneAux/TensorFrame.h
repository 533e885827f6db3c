#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetFrame.h"

#include <cstdint>
#include <functional>
#include <regex>

namespace Veltrane::Aux {

    /// Function node rebuilding a frame from the first tensor of a set whose whole
    /// "datapath" matches "dpre", with the inverse sample transform
    /// y = (x - offset) / scale - baseline. No match gives a null frame. The default "dpre"
    /// is matched without the regular-expression engine; another one only against datapaths
    /// of at most max_dpre_datapath characters (ValueError for a longer one in the set, as the
    /// engine's recursion would exhaust the stack). Configuration errors, an invalid "dpre"
    /// included, and a zero "scale" raise ValueError.
    class TensorFrame : public Logger, public ITensorSetFrame, public IConfigurable {
      public:
        TensorFrame();
        virtual ~TensorFrame();

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;
        bool operator()(const input_pointer& in, output_pointer& out) override;

        static constexpr size_t max_dpre_datapath = 1024;
        /// Longest "dpre"; it may also hold no number of more than 6 digits and nest groups
        /// and brackets at most 16 deep, which keeps the pattern compiler safe.
        static constexpr size_t max_dpre_length = 256;

      private:
        bool matches(const std::string& datapath) const;

        std::regex m_dpre;
        double m_offset{0}, m_scale{1}, m_baseline{0};
        TensorDM::sample_transform_t m_transform; // empty for the identity
        uint64_t m_count{0};
        std::string m_dpre_text{"frames/[[:digit:]]+$"};
    };

} // namespace Veltrane::Aux
