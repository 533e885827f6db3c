#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorPacker.h"
#include "VeltraneUtil/Logging.h"

namespace Veltrane::Aux {

    /// Fan-in that gathers one tensor per input port into a tensor set (identifier 0,
    /// null metadata, tensors in port order, null entries kept). "multiplicity" is 1 to
    /// max_multiplicity; another value or a configuration that is not an object raises
    /// ValueError.
    class TensorPacker : public ITensorPacker, public IConfigurable {
      public:
        static constexpr size_t max_multiplicity = 1024;

        explicit TensorPacker(size_t multiplicity = 0);
        virtual ~TensorPacker();

        std::vector<std::string> input_types() override;
        bool operator()(const ITensor::vector& in, ITensorSet::pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        size_t m_multiplicity;
        Configuration m_cfg;
        Log::logptr_t log;
    };

} // namespace Veltrane::Aux
