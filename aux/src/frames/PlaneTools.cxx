/*
 * Looks up a wire plane, either by index across all faces of an anode to collect its channels, or
 * by layer within one face to report its wires. A null anode or face raises ValueError; null faces
 * and planes inside them are skipped.
 */
#include "VeltraneAux/PlaneTools.h"

#include "VeltraneUtil/Exceptions.h"

#include <unordered_set>

using namespace Veltrane;

IChannel::vector Aux::plane_channels(const IAnodePlane::pointer& anode, int wire_plane_index) {
    if (!anode) {
        raise<ValueError>("plane_channels: null anode");
    }
    IChannel::vector ret;
    std::unordered_set<int> seen;
    for (const auto& face : anode->faces()) {
        if (!face) continue;
        for (const auto& plane : face->planes()) {
            if (!plane || plane->planeid().index() != wire_plane_index) continue;
            const auto& chans = plane->channels();
            ret.reserve(ret.size() + chans.size());
            for (const auto& ch : chans) {
                // A channel met again, on another face for instance, keeps only its first place;
                // the ident decides.
                if (ch && seen.insert(ch->ident()).second) ret.push_back(ch);
            }
        }
    }
    return ret;
}

Aux::WirePlaneInfo Aux::get_wire_plane_info(const IAnodeFace::pointer& face,
                                            WirePlaneLayer_t layer) {
    if (!face) {
        raise<ValueError>("get_wire_plane_info: null face");
    }
    for (const auto& plane : face->planes()) {
        if (!plane || plane->planeid().layer() != layer) continue;
        const auto& wires = plane->wires();
        // The first plane of the layer settles the result: if its end wires are missing, the
        // default value is returned and later planes are not tried.
        if (wires.empty() || !wires.front() || !wires.back()) return {};
        return {wires.front()->index(), wires.back()->index(), static_cast<int>(wires.size())};
    }
    return {};
}
