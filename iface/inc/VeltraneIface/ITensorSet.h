#pragma once

#include "VeltraneIface/ITensor.h"

namespace Veltrane {

    /// An identified, ordered collection of tensors with its own metadata.
    class ITensorSet : public IData<ITensorSet> {
      public:
        virtual ~ITensorSet();
        virtual int ident() const = 0;
        virtual Configuration metadata() const { return Configuration(); }
        virtual ITensor::shared_vector tensors() const = 0;
    };

} // namespace Veltrane
