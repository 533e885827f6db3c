/*
 * Merges several frame streams into one, taking the lowest identifier among the frames at the
 * front of the port queues. Arrivals are appended to member queues that persist between calls, so
 * an entry not yet consumed waits there. A null frame marks the end of a stream, and one goes out
 * when every port has one at its front.
 */
#include "VeltraneAux/FrameSync.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"

VELTRANE_FACTORY(FrameSync, Veltrane::Aux::FrameSync, Veltrane::IFrameMerge)

using namespace Veltrane;
using namespace Veltrane::Aux;

FrameSync::FrameSync(size_t multiplicity)
    : Logger("FrameSync", "glue"), m_multiplicity(multiplicity), m_iqs(multiplicity) {
    if (multiplicity == 0) {
        raise<ValueError>("FrameSync: multiplicity must be positive");
    }
}

FrameSync::~FrameSync() {}

std::vector<std::string> FrameSync::input_types() {
    return Node::type_names<IFrame>(m_multiplicity);
}

bool FrameSync::operator()(input_queues& iqs, output_queues& oqs) {
    if (iqs.size() != m_multiplicity) {
        raise<ValueError>("FrameSync: got %d input queues for multiplicity %d", iqs.size(),
                          m_multiplicity);
    }
    for (size_t port = 0; port < m_multiplicity; ++port) {
        m_iqs[port].insert(m_iqs[port].end(), iqs[port].begin(), iqs[port].end());
    }
    flush(m_iqs, oqs);
    log->debug("oqs size: {}", std::get<0>(oqs).size());
    return true;
}

void FrameSync::flush(input_queues& iqs, output_queues& oqs) {
    auto& out = std::get<0>(oqs);
    const size_t nports = iqs.size();
    // Each pass emits one entry or stops. Without ports the loop is not entered, as zero end
    // markers would match zero ports for ever.
    while (nports) {
        size_t neos = 0;
        size_t best = nports;
        for (size_t port = 0; port < nports; ++port) {
            const auto& q = iqs[port];
            if (q.empty()) {
                log->debug("port {} empty", port);
                continue;
            }
            const auto& frame = q.front();
            if (!frame) {
                log->debug("port {} eos", port);
                // The marker stays at the front, holding back later frames of its port until the
                // other ports end too.
                ++neos;
                continue;
            }
            log->debug("port {} frame {}", port, frame->ident());
            // Strictly less, so ties go to the lowest port: single frames 5, 3, 3 leave from port
            // 1, port 2, then port 0.
            if (best == nports || frame->ident() < iqs[best].front()->ident()) {
                best = port;
            }
        }
        if (best < nports) {
            out.push_back(iqs[best].front());
            iqs[best].pop_front();
            continue;
        }
        if (neos == nports) {
            for (auto& q : iqs)
                q.pop_front();
            out.push_back(nullptr);
            continue;
        }
        break;
    }
}
