#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ISemaphore.h"
#include "VeltraneUtil/FastSemaphore.h"

namespace Veltrane::Aux {

    /// Counting semaphore service shared by components: at most "concurrency" callers are
    /// between acquire() and release() at once. Configure before use; acquire and release
    /// may then be called from any thread.
    class Semaphore : public ISemaphore, public IConfigurable {
      public:
        Semaphore();
        virtual ~Semaphore();

        void acquire() const override;
        void release() const override;

        Configuration default_configuration() const override;
        /// Sets the count from "concurrency" (below 1 taken as 1). Callers that hold or
        /// wait on the semaphore at that time are not accounted for.
        void configure(const Configuration& cfg) override;

        /// The available count; a negative value counts the blocked callers.
        int count() const { return m_sem.count(); }

      private:
        mutable FastSemaphore m_sem{1};
    };

} // namespace Veltrane::Aux
