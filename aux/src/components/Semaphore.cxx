/*
 * Wraps a counting semaphore as a configurable component, so that users sharing one instance are
 * limited to a configured number of holders at a time.
 */
#include "VeltraneAux/Semaphore.h"

#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

VELTRANE_FACTORY(Semaphore, Veltrane::Aux::Semaphore, Veltrane::ISemaphore, Veltrane::IConfigurable)

namespace Veltrane::Aux {

    Semaphore::Semaphore() {}
    Semaphore::~Semaphore() {}

    void Semaphore::acquire() const { m_sem.acquire(); }
    void Semaphore::release() const { m_sem.release(); }

    Configuration Semaphore::default_configuration() const {
        Configuration cfg;
        cfg["concurrency"] = 1;
        return cfg;
    }

    void Semaphore::configure(const Configuration& cfg) {
        int concurrency = get<int>(cfg, "concurrency", 1);
        // Zero or negative values, such as -3, become 1, since a count of zero would block the
        // first acquire().
        if (concurrency < 1) concurrency = 1;
        m_sem.reset(concurrency);
    }

} // namespace Veltrane::Aux
