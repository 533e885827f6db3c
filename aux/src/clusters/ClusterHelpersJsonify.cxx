/*
 * Writes a cluster graph as a JSON object with a "nodes" and an "edges" array. Each node carries
 * its vertex number, its code and a data object built by the function for the type it holds, and
 * edges refer to nodes by those same vertex numbers. Absent related objects, such as a blob's face
 * or slice, are written as null members, so the set of keys stays the same for each kind of node.
 */
#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneIface/IAnodeFace.h"
#include "VeltraneUtil/RayGrid.h"

#include <string>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    /// A member name that the value does not copy: every name here is a literal.
    Json::StaticString key(const char* name) { return Json::StaticString(name); }

    /// The node code as a string that the value does not copy.
    Json::StaticString code_string(char code) {
        // Each code takes two bytes, the character and its terminator, so position pos starts at
        // offset 2 * (pos - 1); position 3 gives offset 4, which is "b". The table must stay in
        // the order of code_index(), and must be static because the JSON value keeps the pointer.
        static const char codes[] = "c\0w\0b\0s\0m";
        const int pos = cluster_node_t::code_index(code);
        // Position 0 stands for a code without an entry and is written as an empty string.
        return Json::StaticString(pos ? codes + 2 * (pos - 1) : "");
    }

    // Written as a three-element array in x, y, z order, the form the loader's get_point()
    // requires.
    Configuration point(const Point& pt) {
        Configuration ret(Json::arrayValue);
        ret.append(pt.x());
        ret.append(pt.y());
        ret.append(pt.z());
        return ret;
    }

    Configuration channel_data(const IChannel& chan) {
        Configuration ret;
        ret[key("ident")] = chan.ident();
        ret[key("index")] = chan.index();
        ret[key("wpid")] = chan.planeid().ident();
        return ret;
    }

    Configuration wire_data(const IWire& wire) {
        Configuration ret;
        ret[key("ident")] = wire.ident();
        ret[key("index")] = wire.index();
        ret[key("wpid")] = wire.planeid().ident();
        ret[key("chid")] = wire.channel();
        ret[key("seg")] = wire.segment();
        const Ray ray = wire.ray();
        ret[key("tail")] = point(ray.first);
        ret[key("head")] = point(ray.second);
        return ret;
    }

    // Only ident, val, unc, faceid and sliceid are read back by ClusterLoader. It rebuilds the
    // shape from the wires connected to the blob, so corners, bounds, start and span serve other
    // readers of the JSON.
    Configuration blob_data(const IBlob& blob) {
        Configuration ret;
        ret[key("ident")] = blob.ident();
        ret[key("val")] = blob.value();
        ret[key("unc")] = blob.uncertainty();
        const auto face = blob.face();
        const auto slice = blob.slice();
        ret[key("faceid")] = face ? Configuration(face->planeid().ident()) : Configuration();
        ret[key("sliceid")] = slice ? Configuration(slice->ident()) : Configuration();
        ret[key("start")] = slice ? Configuration(slice->start()) : Configuration();
        ret[key("span")] = slice ? Configuration(slice->span()) : Configuration();
        const auto& shape = blob.shape();
        // Corners need both objects: the face's ray grid turns a pair of rays into a point, and
        // the slice supplies the first coordinate.
        if (face && slice) {
            const auto& coords = face->raygrid();
            Configuration corners(Json::arrayValue);
            for (const auto& corner : shape.corners()) {
                Point pt = coords.ray_crossing(corner.first, corner.second);
                // The crossing locates the corner across the drift; its x is replaced by the slice
                // start, so the first number of a corner is a time, not a position.
                pt[0] = slice->start();
                corners.append(point(pt));
            }
            ret[key("corners")] = corners;
        }
        else {
            ret[key("corners")] = Configuration();
        }
        Configuration bounds(Json::arrayValue);
        for (const auto& strip : shape.strips()) {
            // Layers 0 and 1 are the bounding layers of the face, which blob_shape() in the loader
            // takes from the face itself; only the wire plane layers above them are listed.
            if (strip.layer <= 1) continue;
            Configuration one;
            one[key("beg")] = strip.bounds.first;
            one[key("end")] = strip.bounds.second;
            bounds.append(one);
        }
        ret[key("bounds")] = bounds;
        return ret;
    }

    // The signal array has one entry per activity element, in the map's iteration order. A null
    // channel gives a null ident, which the loader would read as ident 0.
    Configuration slice_data(const ISlice& slice) {
        Configuration ret;
        ret[key("ident")] = slice.ident();
        const auto frame = slice.frame();
        ret[key("frameid")] = frame ? Configuration(frame->ident()) : Configuration();
        ret[key("start")] = slice.start();
        ret[key("span")] = slice.span();
        Configuration signal(Json::arrayValue);
        for (const auto& [chan, val] : slice.activity()) {
            Configuration one;
            one[key("ident")] = chan ? Configuration(chan->ident()) : Configuration();
            one[key("val")] = val.value();
            one[key("unc")] = val.uncertainty();
            signal.append(std::move(one));
        }
        ret[key("signal")] = std::move(signal);
        return ret;
    }

    Configuration measure_data(const IMeasure& meas) {
        Configuration ret;
        ret[key("ident")] = meas.ident();
        const auto sig = meas.signal();
        ret[key("val")] = sig.value();
        ret[key("unc")] = sig.uncertainty();
        ret[key("wpid")] = meas.planeid().ident();
        return ret;
    }

    /// The data of a node holding an object; null for a null pointer.
    Configuration node_data(const cluster_node_t& node) {
        // The type is selected at compile time for each alternative of the node. The final branch
        // takes whatever is not named before it, so a new alternative needs its own branch ahead
        // of the measure one.
        return std::visit(
            [](const auto& ptr) -> Configuration {
                using T = std::decay_t<decltype(ptr)>;
                // This alternative is a plain number rather than a pointer, so it must be split
                // off before the null test and the dereference.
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
        // Skipped vertices leave gaps in the idents: with vertex 1 empty, three vertices give
        // nodes 0 and 2. Numbering by vertex keeps the edge ends below correct without a
        // translation table.
        if (!code) continue;
        Configuration jnode;
        // This is the vertex number, distinct from the ident inside data, which belongs to the
        // object held.
        jnode[key("ident")] = Json::Int64(vtx);
        jnode[key("type")] = code_string(code);
        jnode[key("data")] = node_data(node);
        nodes.append(std::move(jnode));
    }
    Configuration edges(Json::arrayValue);
    for (const auto& edge : boost::make_iterator_range(boost::edges(gr))) {
        Configuration jedge;
        jedge[key("tail")] = Json::Int64(boost::source(edge, gr));
        jedge[key("head")] = Json::Int64(boost::target(edge, gr));
        edges.append(std::move(jedge));
    }
    Configuration ret;
    ret[key("nodes")] = std::move(nodes);
    ret[key("edges")] = std::move(edges);
    return ret;
}
