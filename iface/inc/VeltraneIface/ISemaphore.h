#pragma once

#include "VeltraneIface/Interface.h"

namespace Veltrane {

    /// A counting semaphore shared by components; every acquire() is matched by a release().
    class ISemaphore : public IComponent<ISemaphore> {
      public:
        virtual ~ISemaphore();
        virtual void acquire() const = 0;
        virtual void release() const = 0;
    };

} // namespace Veltrane
