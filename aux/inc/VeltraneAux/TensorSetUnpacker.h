#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetUnpacker.h"
#include "VeltraneUtil/Logging.h"

namespace Veltrane::Aux {

    /// The first tensor of the set whose metadata "tag" and "type" equal the strings; null
    /// when none does.
    ITensor::pointer get_tens(const ITensorSet::pointer& in, std::string tag, std::string type);

    /// Fan-out: output port i carries the tensor of tag "tags"[i] and type "types"[i]. There
    /// are 1 to max_multiplicity tags, strings, each with its type; ValueError otherwise.
    class TensorSetUnpacker : public ITensorSetUnpacker, public IConfigurable {
      public:
        static constexpr size_t max_multiplicity = 1024;

        explicit TensorSetUnpacker(size_t multiplicity = 0);
        virtual ~TensorSetUnpacker();

        std::vector<std::string> output_types() override;
        bool operator()(const ITensorSet::pointer& in, ITensor::vector& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        size_t m_multiplicity;
        Configuration m_cfg;
        Log::logptr_t log;
    };

} // namespace Veltrane::Aux
