#pragma once

#include "VeltraneIface/Interface.h"

#include <json/json.h>

namespace Veltrane {

    /// Configuration and metadata value.
    using Configuration = Json::Value;

    /// A component configured by the host: defaults first, then configure().
    class IConfigurable : public IComponent<IConfigurable> {
      public:
        virtual ~IConfigurable();
        /// The complete default configuration; null when there is none.
        virtual Configuration default_configuration() const { return Configuration(); }
        virtual void configure(const Configuration& config) = 0;
    };

} // namespace Veltrane
