#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetFilter.h"

#include <map>

namespace Veltrane::Jobs {

    /// Tensor-set filter adding keys to the metadata of the sets that pass: the set leaves
    /// with its ident and tensors (shared) and its metadata with each key of "metadata" set,
    /// then each key of the entry of "by_ident" named by the set's ident in decimal. A key
    /// already held is replaced. Configuration (defaults): "metadata" ({}), "by_ident" ({},
    /// e.g. {"0": {"frame": "generated"}, "1": {"frame": "restored"}}).
    class TensorSetMetadata : public Aux::Logger, public ITensorSetFilter, public IConfigurable {
      public:
        TensorSetMetadata();
        virtual ~TensorSetMetadata();

        bool operator()(const input_pointer& in, output_pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        Configuration m_metadata{Json::objectValue};
        std::map<int, Configuration> m_by_ident;
    };

} // namespace Veltrane::Jobs
