#pragma once

#include "VeltraneIface/Interface.h"

namespace Veltrane {

    namespace WireSchema {
        class Store;
    }

    /// A service holding a detector's wire geometry.
    class IWireSchema : public IComponent<IWireSchema> {
      public:
        virtual ~IWireSchema();
        /// The loaded geometry, owned by the service.
        virtual const WireSchema::Store& store() const = 0;
    };

} // namespace Veltrane
