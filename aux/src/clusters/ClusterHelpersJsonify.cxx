#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneIface/IAnodeFace.h"
#include "VeltraneUtil/RayGrid.h"

#include <string>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    Configuration point(const Point& pt) {
        Configuration ret(Json::arrayValue);
        ret.append(pt.x());
        ret.append(pt.y());
        ret.append(pt.z());
        return ret;
    }

    Configuration channel_data(const IChannel& chan) {
        Configuration ret;
        ret["ident"] = chan.ident();
        ret["index"] = chan.index();
        ret["wpid"] = chan.planeid().ident();
        return ret;
    }

    Configuration wire_data(const IWire& wire) {
        Configuration ret;
        ret["ident"] = wire.ident();
        ret["index"] = wire.index();
        ret["wpid"] = wire.planeid().ident();
        ret["chid"] = wire.channel();
        ret["seg"] = wire.segment();
        const Ray ray = wire.ray();
        ret["tail"] = point(ray.first);
        ret["head"] = point(ray.second);
        return ret;
    }

    Configuration blob_data(const IBlob& blob) {
        Configuration ret;
        ret["ident"] = blob.ident();
        ret["val"] = blob.value();
        ret["unc"] = blob.uncertainty();
        const auto face = blob.face();
        const auto slice = blob.slice();
        ret["faceid"] = face ? Configuration(face->planeid().ident()) : Configuration();
        ret["sliceid"] = slice ? Configuration(slice->ident()) : Configuration();
        ret["start"] = slice ? Configuration(slice->start()) : Configuration();
        ret["span"] = slice ? Configuration(slice->span()) : Configuration();
        const auto& shape = blob.shape();
        if (face && slice) {
            const auto& coords = face->raygrid();
            Configuration corners(Json::arrayValue);
            for (const auto& corner : shape.corners()) {
                Point pt = coords.ray_crossing(corner.first, corner.second);
                pt[0] = slice->start();
                corners.append(point(pt));
            }
            ret["corners"] = corners;
        }
        else {
            ret["corners"] = Configuration();
        }
        Configuration bounds(Json::arrayValue);
        for (const auto& strip : shape.strips()) {
            if (strip.layer <= 1) continue;
            Configuration one;
            one["beg"] = strip.bounds.first;
            one["end"] = strip.bounds.second;
            bounds.append(one);
        }
        ret["bounds"] = bounds;
        return ret;
    }

    Configuration slice_data(const ISlice& slice) {
        Configuration ret;
        ret["ident"] = slice.ident();
        const auto frame = slice.frame();
        ret["frameid"] = frame ? Configuration(frame->ident()) : Configuration();
        ret["start"] = slice.start();
        ret["span"] = slice.span();
        Configuration signal(Json::arrayValue);
        for (const auto& [chan, val] : slice.activity()) {
            Configuration one;
            one["ident"] = chan ? Configuration(chan->ident()) : Configuration();
            one["val"] = val.value();
            one["unc"] = val.uncertainty();
            signal.append(std::move(one));
        }
        ret["signal"] = std::move(signal);
        return ret;
    }

    Configuration measure_data(const IMeasure& meas) {
        Configuration ret;
        ret["ident"] = meas.ident();
        const auto sig = meas.signal();
        ret["val"] = sig.value();
        ret["unc"] = sig.uncertainty();
        ret["wpid"] = meas.planeid().ident();
        return ret;
    }

    /// The data of a node holding an object; null for a null pointer.
    Configuration node_data(const cluster_node_t& node) {
        return std::visit(
            [](const auto& ptr) -> Configuration {
                using T = std::decay_t<decltype(ptr)>;
                if constexpr (std::is_same_v<T, std::uint64_t>) {
                    return Configuration();
                }
                else {
                    if (!ptr) return Configuration();
                    if constexpr (std::is_same_v<T, cluster_node_t::channel_t>) {
                        return channel_data(*ptr);
                    }
                    else if constexpr (std::is_same_v<T, cluster_node_t::wire_t>) {
                        return wire_data(*ptr);
                    }
                    else if constexpr (std::is_same_v<T, cluster_node_t::blob_t>) {
                        return blob_data(*ptr);
                    }
                    else if constexpr (std::is_same_v<T, cluster_node_t::slice_t>) {
                        return slice_data(*ptr);
                    }
                    else {
                        return measure_data(*ptr);
                    }
                }
            },
            node.ptr);
    }

} // namespace

Configuration Aux::jsonify(const cluster_graph_t& gr) {
    Configuration nodes(Json::arrayValue);
    const size_t nvtx = boost::num_vertices(gr);
    for (size_t vtx = 0; vtx < nvtx; ++vtx) {
        const auto& node = gr[vtx];
        const char code = node.code();
        if (!code) continue;
        Configuration jnode;
        jnode["ident"] = Json::Int64(vtx);
        jnode["type"] = std::string(1, code);
        jnode["data"] = node_data(node);
        nodes.append(std::move(jnode));
    }
    Configuration edges(Json::arrayValue);
    for (const auto& edge : boost::make_iterator_range(boost::edges(gr))) {
        Configuration jedge;
        jedge["tail"] = Json::Int64(boost::source(edge, gr));
        jedge["head"] = Json::Int64(boost::target(edge, gr));
        edges.append(std::move(jedge));
    }
    Configuration ret;
    ret["nodes"] = std::move(nodes);
    ret["edges"] = std::move(edges);
    return ret;
}
