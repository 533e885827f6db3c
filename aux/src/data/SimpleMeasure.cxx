/*
 * Holds a measured signal with its channels and derives an identifier when none usable was given.
 */
#include "VeltraneAux/SimpleMeasure.h"

#include <algorithm>
#include <climits>

using namespace Veltrane;
using namespace Veltrane::Aux;

SimpleMeasure::SimpleMeasure(int ident, WirePlaneId wpid, const value_t& signal,
                             const IChannel::vector& chans)
    : id(ident), wpid(wpid), sig(signal), chans(chans) {}

int SimpleMeasure::ident() const {
    if (id >= 0 && id < INT_MAX) return id;
    // With id -1 and channels 12 and 7 the result is 7; without channels it is INT_MAX.
    int ret = INT_MAX;
    for (const auto& ch : chans) {
        if (ch) ret = std::min(ret, ch->ident());
    }
    return ret;
}
