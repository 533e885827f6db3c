#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetCluster.h"

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace Veltrane::Aux {

    /// Function node reading the cluster of each tensor set: the first tensor whose datapath
    /// matches "dpre" in full is the cluster's parent; blobs get their faces from the anode
    /// planes named in "anodes". A set without a readable cluster gives false and error lines.
    /// An invalid "dpre" is a ValueError from configure.
    class TensorCluster : public Logger, public ITensorSetCluster, public IConfigurable {
      public:
        TensorCluster();
        virtual ~TensorCluster();

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;
        bool operator()(const input_pointer& in, output_pointer& out) override;

        /// Longest "dpre"; it may also hold no number of more than 6 digits and nest groups
        /// no deeper than 16.
        static constexpr size_t max_dpre_length = 256;
        /// Longest datapath matched against "dpre" (the expression engine recurses on the
        /// length of what it matches); a longer one in a set raises ValueError.
        static constexpr size_t max_dpre_datapath = 1024;

      private:
        std::string m_dpre;
        std::vector<std::shared_ptr<IAnodePlane>> m_anodes;
        uint64_t m_count{0};
        // m_dpre compiled by configure, or at the first call when not configured.
        std::unique_ptr<std::regex> m_regex;
    };

} // namespace Veltrane::Aux
