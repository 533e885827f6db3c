#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetFanin.h"

namespace Veltrane::Aux {

    /// Fan-in that merges tensor sets: the identifier comes from "ident_port", the tensors
    /// from the ports of "tensor_order" in that order; the metadata is an empty object.
    /// One null input ends the stream. "multiplicity" is 0 to max_multiplicity (0 then fails
    /// on "ident_port"); "tensor_order" a list of ports below it.
    class TensorSetFanin : public Logger, public ITensorSetFanin, public IConfigurable {
      public:
        static constexpr int max_multiplicity = 1024;

        TensorSetFanin();
        virtual ~TensorSetFanin();

        std::vector<std::string> input_types() override;
        bool operator()(const ITensorSet::vector& in, ITensorSet::pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        int m_ident_port{0};
        std::vector<int> m_tensor_order{0};
        int m_multiplicity{-1};
    };

} // namespace Veltrane::Aux
