#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetSink.h"

#include <string>

namespace Veltrane::Aux {

    /// Sink that reads the point-cloud tree of clusters from each tensor set and logs, at
    /// debug level, the set's identifier, the number of the root's children and the number
    /// of tensors. Configuration: "datapath" of the tree, a format pattern given the set's
    /// identifier when it holds "%".
    class ClusterFlashDump : public Logger, public ITensorSetSink, public IConfigurable {
      public:
        ClusterFlashDump();
        virtual ~ClusterFlashDump();

        bool operator()(const ITensorSet::pointer& in) override;

        void configure(const Configuration& cfg) override;
        Configuration default_configuration() const override;

      private:
        std::string m_datapath;
    };

} // namespace Veltrane::Aux
