#pragma once

#include "VeltraneIface/Interface.h"

#include <string>

namespace Veltrane {

    /// A component that carries the instance name given by the host.
    class INamed : public IComponent<INamed> {
      public:
        virtual ~INamed();
        virtual void set_name(const std::string& name) = 0;
        virtual std::string get_name() const = 0;
    };

} // namespace Veltrane
