/*
 * Rebuilds a cluster graph from JSON in passes, each using what the earlier ones produced. Nodes
 * are read first and wires built, then edges are added so that neighbours can be walked, then
 * channels are made from their wires, slices from the channels, and finally measures and blobs. A
 * node's position in the array is its vertex number throughout, while "ident" is used only to
 * resolve edge ends. Absent or null numbers read as zero, and malformed values raise a ValueError.
 */
#include "VeltraneAux/ClusterHelpersLoader.h"
#include "VeltraneAux/SimpleBlob.h"
#include "VeltraneAux/SimpleChannel.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleMeasure.h"
#include "VeltraneAux/SimpleSlice.h"
#include "VeltraneAux/SimpleWire.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/RayGrid.h"
#include "detail/ClusterGraphEdges.h"

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    /// Where a value was read: "node 3", "edge 7", "node 3: \"signal\" entry 2". The text
    /// is made only for a message.
    struct Where {
        const char* what;
        Json::ArrayIndex index;
        // Negative means the place is the node or edge itself and not one of its signal entries.
        long entry{-1};
        std::string str() const {
            if (entry < 0) return String::format("cluster JSON %s %d", what, index);
            return String::format("cluster JSON %s %d: \"signal\" entry %d", what, index, entry);
        }
    };

    /// A short text of a value for a message.
    std::string shown(const Configuration& val) {
        std::string text = dump_json(val);
        // Texts up to 40 characters are shown whole; longer ones keep 37 and gain three dots, so
        // the result never exceeds 40.
        if (text.size() > 40) text = text.substr(0, 37) + "...";
        return text;
    }

    // Never returns, which lets the getters below convert the value straight after their type
    // test. The location text is built here, so valid input does not pay for it.
    [[noreturn]] void bad_key(const Where& where, const char* key, const char* want,
                              const Configuration& val) {
        raise<ValueError>("%s: \"%s\" is not %s: %s", where.str(), key, want, shown(val));
    }

    /// An object's member; a null object reads every key as null.
    const Configuration& member(const Configuration& obj, const char* key) {
        // Static because the function returns a reference, which callers keep. With a const
        // object, a missing key also yields a null value and does not insert one.
        static const Configuration null;
        return obj.isObject() ? obj[key] : null;
    }

    // An absent or null member gives 0, so callers cannot tell it from a written 0. Values outside
    // the int range and fractions such as 3.5 are refused, which also keeps asInt() from throwing.
    int get_int(const Configuration& obj, const char* key, const Where& where) {
        const auto& val = member(obj, key);
        if (val.isNull()) return 0;
        if (!val.isInt()) bad_key(where, key, "an integer", val);
        return val.asInt();
    }

    double get_double(const Configuration& obj, const char* key, const Where& where) {
        const auto& val = member(obj, key);
        if (val.isNull()) return 0;
        if (!val.isNumeric()) bad_key(where, key, "a number", val);
        return val.asDouble();
    }

    float get_float(const Configuration& obj, const char* key, const Where& where) {
        const auto& val = member(obj, key);
        if (val.isNull()) return 0;
        if (!val.isNumeric()) bad_key(where, key, "a number", val);
        const double dval = val.asDouble();
        // Converting a finite double beyond the float range is undefined behaviour, so a value
        // such as 1e39 is refused here. Infinities and NaN have float counterparts and pass
        // through.
        if (std::isfinite(dval) && std::abs(dval) > double(FLT_MAX)) {
            bad_key(where, key, "a single-precision number", val);
        }
        return static_cast<float>(dval);
    }

    // A null member gives a default Point; anything else must be an array of exactly three
    // numbers. The size is tested before the elements are looked at.
    Point get_point(const Configuration& obj, const char* key, const Where& where) {
        const auto& val = member(obj, key);
        if (val.isNull()) return Point();
        if (!val.isArray() || val.size() != 3 || !val[0].isNumeric() || !val[1].isNumeric() ||
            !val[2].isNumeric()) {
            bad_key(where, key, "three numbers", val);
        }
        return Point(val[0].asDouble(), val[1].asDouble(), val[2].asDouble());
    }

    /// Node "ident" to vertex. Idents in [0, number of nodes), as jsonify writes them, are
    /// kept in a vector; others in a hash map.
    class VertexIndex {
      public:
        // Every slot starts as none, which is how insert() recognises a free one and find() an
        // ident that was not given.
        explicit VertexIndex(size_t nnodes) : m_dense(nnodes, none) {}
        /// False when the ident is already taken.
        bool insert(int ident, cluster_vertex_t vtx) {
            // insert() and find() must use the same range test, or an ident would be stored in one
            // container and sought in the other. With three nodes, idents 0 and 2 go to the
            // vector, while 70 and -1 go to the map.
            if (ident >= 0 && size_t(ident) < m_dense.size()) {
                if (m_dense[ident] != none) return false;
                m_dense[ident] = vtx;
                return true;
            }
            // emplace leaves an existing entry alone and reports false, matching the duplicate
            // result of the vector branch.
            return m_sparse.emplace(ident, vtx).second;
        }
        /// The vertex of an ident, or none.
        cluster_vertex_t find(int ident) const {
            if (ident >= 0 && size_t(ident) < m_dense.size()) return m_dense[ident];
            auto it = m_sparse.find(ident);
            return it == m_sparse.end() ? none : it->second;
        }
        // The largest vertex value, which no node position reaches, so it can mark absence.
        static constexpr cluster_vertex_t none = ~cluster_vertex_t(0);

      private:
        std::vector<cluster_vertex_t> m_dense;
        std::unordered_map<int, cluster_vertex_t> m_sparse;
    };

    /// One JSON node as read by the first pass.
    /// One JSON node as read by the first pass; a wire's index and plane are kept here so
    /// that the later passes read neighbours from this array, not from the wire objects.
    struct NodeRec {
        // First character of the node's type, or 0 when the type is absent or empty. Later passes
        // select nodes by this, because a vertex holds no object until its own pass has run.
        char code{0};
        int wire_index{0};
        WirePlaneId wire_plane{0};
        // Points into the JSON given to load(), or to a null value when the node has no data, so
        // records must not outlive that call.
        const Configuration* data{nullptr};
    };

} // namespace

// Null anodes and null faces are skipped. If two faces share a plane ident, the later one replaces
// the earlier in the lookup.
ClusterLoader::ClusterLoader(const anodes_t& anodes) {
    for (const auto& anode : anodes) {
        if (!anode) continue;
        for (const auto& face : anode->faces()) {
            if (face) m_faces[face->planeid().ident()] = face;
        }
    }
}

IAnodeFace::pointer ClusterLoader::face(WirePlaneId wpid) const {
    // The layer is blanked so that the id of any plane on a face finds that face. This relies on
    // the faces' own planeid() carrying kUnknownLayer, since the constructor uses that ident as
    // the key.
    const WirePlaneId key(kUnknownLayer, wpid.face(), wpid.apa());
    auto it = m_faces.find(key.ident());
    return it == m_faces.end() ? nullptr : it->second;
}

namespace {

    /// Nodes, first pass: the record of each node, its ident in the index, wires, and the
    /// faces of blobs checked.
    void read_nodes(const ClusterLoader& loader, const Configuration& jnodes,
                    cluster_graph_t& graph, std::vector<NodeRec>& recs, VertexIndex& vid2vtx) {
        // Arrays are walked by iterator: indexing one is a lookup in its map of elements.
        for (auto it = jnodes.begin(); it != jnodes.end(); ++it) {
            const Json::ArrayIndex ind = it.index();
            const Where where{"node", ind};
            const auto& jnode = *it;
            if (!jnode.isObject()) {
                raise<ValueError>("%s is not an object: %s", where.str(), shown(jnode));
            }
            const int ident = get_int(jnode, "ident", where);
            // Valid because load() creates the graph with one vertex per node before this pass.
            const cluster_vertex_t vtx = ind;
            // A missing ident reads as 0, so two nodes without one count as duplicates.
            if (!vid2vtx.insert(ident, vtx)) {
                raise<ValueError>("%s: duplicate \"ident\" %d", where.str(), ident);
            }
            const auto& jtype = jnode["type"];
            if (!jtype.isNull() && !jtype.isString()) bad_key(where, "type", "a string", jtype);
            const auto& data = jnode["data"];
            if (!data.isNull() && !data.isObject()) bad_key(where, "data", "an object", data);
            auto& rec = recs[ind];
            // The reference stays usable after this iteration, as it refers to the JSON tree and
            // not to a local copy.
            rec.data = &data;
            const std::string type = jtype.isString() ? jtype.asString() : std::string();
            // Only the first character counts, so "w" and "wire" are treated alike. A code that no
            // pass handles leaves its vertex as it was created.
            rec.code = type.empty() ? 0 : type[0];

            // Wires need nothing from their neighbours, so they can be built before the edges
            // exist. Channels take these same objects later.
            if (rec.code == 'w') {
                const WirePlaneId wpid(get_int(data, "wpid", where));
                const int wident = get_int(data, "ident", where);
                const int index = get_int(data, "index", where);
                const int chid = get_int(data, "chid", where);
                const Ray ray(get_point(data, "tail", where), get_point(data, "head", where));
                const int seg = get_int(data, "seg", where);
                rec.wire_index = index;
                rec.wire_plane = wpid;
                graph[vtx].ptr = IWire::pointer(
                    std::make_shared<SimpleWire>(wpid, wident, index, chid, ray, seg));
            }
            else if (rec.code == 'b') {
                // Checked for each blob here, before any edge is added, because make_blob()
                // dereferences the face without testing it again.
                if (!loader.face(WirePlaneId(get_int(data, "faceid", where)))) {
                    raise<ValueError>("unknown face ident");
                }
            }
        }
    }

    /// Edges, all read before any is added: see detail::add_edges.
    void read_edges(const Configuration& jedges, const VertexIndex& vid2vtx,
                    cluster_graph_t& graph) {
        // A null "edges" value counts as no edges, and the loop below then has nothing to walk.
        const Json::ArrayIndex nedges = jedges.isArray() ? jedges.size() : 0;
        detail::edge_ends_t ends;
        ends.reserve(nedges);
        for (auto it = jedges.begin(); it != jedges.end(); ++it) {
            const Where where{"edge", it.index()};
            const auto& jedge = *it;
            if (!jedge.isObject()) {
                raise<ValueError>("%s is not an object: %s", where.str(), shown(jedge));
            }
            // Slot 0 is the tail and slot 1 the head, in the order of the key names below, so the
            // stored direction follows the JSON.
            cluster_vertex_t ends_of[2];
            const char* keys[2] = {"tail", "head"};
            for (int end = 0; end < 2; ++end) {
                const int ident = get_int(jedge, keys[end], where);
                // The ident is translated to a vertex here. An absent end reads as ident 0 and so
                // refers to the node of that ident, if there is one.
                ends_of[end] = vid2vtx.find(ident);
                if (ends_of[end] == VertexIndex::none) {
                    raise<ValueError>("%s: \"%s\" names no node: %d", where.str(), keys[end],
                                      ident);
                }
            }
            ends.emplace_back(ends_of[0], ends_of[1]);
        }
        detail::add_edges(graph, std::move(ends));
    }

    /// Nodes, second pass: channels and their wires, by ident.
    std::unordered_map<int, IChannel::pointer> make_channels(const std::vector<NodeRec>& recs,
                                                             cluster_graph_t& graph) {
        // Keyed by the channel's own ident from data, not by the node ident, because the signal
        // entries of slices name channels that way.
        std::unordered_map<int, IChannel::pointer> channels;
        for (Json::ArrayIndex ind = 0; ind < recs.size(); ++ind) {
            if (recs[ind].code != 'c') continue;
            const Where where{"node", ind};
            const auto& data = *recs[ind].data;
            IWire::vector wires;
            // The neighbours exist only once read_edges() has run; calling this earlier would give
            // channels without wires. The wire pointers were set by read_nodes().
            for (const auto nn : boost::make_iterator_range(boost::adjacent_vertices(ind, graph))) {
                if (recs[nn].code == 'w')
                    wires.push_back(std::get<cluster_node_t::wire_t>(graph[nn].ptr));
            }
            auto chan = std::make_shared<SimpleChannel>(get_int(data, "ident", where),
                                                        get_int(data, "index", where), wires);
            // When two nodes give the same channel ident, the map keeps the later one, while each
            // vertex still holds its own channel.
            channels[chan->ident()] = chan;
            graph[ind].ptr = IChannel::pointer(chan);
        }
        return channels;
    }

    /// The activity of a slice node from its "signal" list; channels without a node are
    /// left out.
    ISlice::map_t read_activity(const Configuration& data, Json::ArrayIndex ind,
                                const std::unordered_map<int, IChannel::pointer>& channels) {
        const Where where{"node", ind};
        ISlice::map_t activity;
        const auto& jsignal = member(data, "signal");
        if (!jsignal.isNull() && !jsignal.isArray()) bad_key(where, "signal", "an array", jsignal);
        for (auto sit = jsignal.begin(); sit != jsignal.end(); ++sit) {
            const auto& jsig = *sit;
            // Adds the entry's position, so that an error names the element within the signal list
            // and not just the node.
            const Where swhere{"node", ind, long(sit.index())};
            if (!jsig.isObject()) {
                raise<ValueError>("%s is not an object: %s", swhere.str(), shown(jsig));
            }
            const int chid = get_int(jsig, "ident", swhere);
            const float val = get_float(jsig, "val", swhere);
            const float unc = get_float(jsig, "unc", swhere);
            auto it = channels.find(chid);
            // The values of the entry have been checked by now, so a malformed number is reported
            // even for a channel that is left out.
            if (it == channels.end()) continue;
            // A channel listed twice keeps its last values and is not summed. The uncertainty is
            // stored without its sign: val 5 and unc -2 become 5 and 2.
            activity[it->second] = ISlice::value_t(val, std::abs(unc));
        }
        return activity;
    }

    /// Slices, their frames and activities, by ident.
    std::unordered_map<int, ISlice::pointer>
    make_slices(const std::vector<NodeRec>& recs, const IFrame::vector& known_frames,
                const std::unordered_map<int, IChannel::pointer>& channels,
                cluster_graph_t& graph) {
        // Starts with the caller's frames and gains one for each frame ident not found among them.
        std::unordered_map<int, IFrame::pointer> frames;
        for (const auto& frame : known_frames) {
            // emplace keeps the first of several known frames with the same ident.
            if (frame) frames.emplace(frame->ident(), frame);
        }
        std::unordered_map<int, ISlice::pointer> slices;
        for (Json::ArrayIndex ind = 0; ind < recs.size(); ++ind) {
            if (recs[ind].code != 's') continue;
            const Where where{"node", ind};
            const auto& data = *recs[ind].data;
            const int frameid = get_int(data, "frameid", where);
            // A reference into the map: an unknown ident inserts a null pointer that the next line
            // fills in place. Two slices naming unknown frame 7 therefore share a single new
            // frame.
            auto& frame = frames[frameid];
            if (!frame) frame = std::make_shared<SimpleFrame>(frameid, 0.0, 500.0);

            ISlice::map_t activity = read_activity(data, ind, channels);
            auto slice = std::make_shared<SimpleSlice>(frame, get_int(data, "ident", where),
                                                       get_double(data, "start", where),
                                                       get_double(data, "span", where));
            // Moved in after all entries were read, so a bad signal entry raises before the slice
            // reaches the graph.
            slice->activity() = std::move(activity);
            // Keyed by the slice's own ident, which blobs refer to as "sliceid"; a repeated ident
            // keeps the later slice.
            slices[slice->ident()] = slice;
            graph[ind].ptr = ISlice::pointer(slice);
        }
        return slices;
    }

    // Must follow make_channels(): the channel pointers are taken from the neighbouring vertices,
    // and std::get would throw on a vertex not yet filled. As with slice activity, the uncertainty
    // is made non-negative.
    void make_measure(const std::vector<NodeRec>& recs, Json::ArrayIndex ind,
                      cluster_graph_t& graph) {
        const Where where{"node", ind};
        const auto& data = *recs[ind].data;
        IChannel::vector chans;
        for (const auto nn : boost::make_iterator_range(boost::adjacent_vertices(ind, graph))) {
            if (recs[nn].code == 'c')
                chans.push_back(std::get<cluster_node_t::channel_t>(graph[nn].ptr));
        }
        const int mident = get_int(data, "ident", where);
        const WirePlaneId wpid(get_int(data, "wpid", where));
        const IMeasure::value_t sig(get_float(data, "val", where),
                                    std::abs(get_float(data, "unc", where)));
        graph[ind].ptr =
            IMeasure::pointer(std::make_shared<SimpleMeasure>(mident, wpid, sig, chans));
    }

    /// The shape of a blob node from its wires on its face.
    RayGrid::Blob blob_shape(const std::vector<NodeRec>& recs, Json::ArrayIndex ind,
                             const cluster_graph_t& graph, const IAnodeFace& bface) {
        const Where where{"node", ind};
        // Per plane index, the range of the blob's wire indices: on layer plane index + 2.
        constexpr int nplanes = 3;
        // An empty range turned inside out, so the first wire sets both ends through min and max.
        const std::pair<int, int> no_bounds{INT_MAX, INT_MIN};
        std::array<std::pair<int, int>, nplanes> plane_bounds;
        plane_bounds.fill(no_bounds);
        bool any_wire = false;
        for (const auto nn : boost::make_iterator_range(boost::adjacent_vertices(ind, graph))) {
            if (recs[nn].code != 'w') continue;
            const int index = recs[nn].wire_index;
            // The range end is index + 1, which would overflow for INT_MAX, so that index is
            // refused before the sum is made.
            if (index == INT_MAX) {
                raise<ValueError>("%s: wire index %d of the blob's wire at vertex %d is out of "
                                  "range",
                                  where.str(), index, nn);
            }
            // A negative plane index would address memory before the array, so a wire without a
            // plane stops the load.
            const int plane = recs[nn].wire_plane.index();
            if (plane < 0) {
                raise<ValueError>("%s: the blob's wire at vertex %d has no wire plane (wpid %d)",
                                  where.str(), nn, recs[nn].wire_plane.ident());
            }
            auto& bounds = plane_bounds[plane];
            bounds.first = std::min(bounds.first, index);
            // The end is one past the highest wire. Wires 12, 10 and 11 on one plane give the
            // range 10 to 13. Gaps are covered too, as only the extremes count: wires 10 and 12
            // alone give the same range.
            bounds.second = std::max(bounds.second, index + 1);
            any_wire = true;
        }
        RayGrid::Blob shape;
        try {
            // The face's bounding layers first, as every blob of the face has them.
            const auto& coords = bface.raygrid();
            // Layers 0 and 1 each span all their strips, so they stand for the whole face. Without
            // any wire they are not added, and the shape stays empty.
            for (int layer = 0; layer < 2 && any_wire; ++layer)
                shape.add(coords, RayGrid::Strip{layer, {0, coords.nstrips()[layer]}}, 0.0);
            for (int plane = 0; plane < nplanes; ++plane) {
                // Comparing the end is enough to detect a used plane, as any wire makes it at
                // least INT_MIN + 1. A plane without wires adds no strip; plane 0 becomes layer 2.
                if (plane_bounds[plane].second != no_bounds.second)
                    shape.add(coords, RayGrid::Strip{plane + 2, plane_bounds[plane]}, 0.0);
            }
        }
        catch (const ValueError& err) {
            // The grid code does not know which node is being built, so its message is raised
            // again with the node's place in front. Exceptions of other types pass unchanged.
            raise<ValueError>("%s: blob shape: %s", where.str(), error_message(err));
        }
        return shape;
    }

    void make_blob(const ClusterLoader& loader, const std::vector<NodeRec>& recs,
                   Json::ArrayIndex ind, const std::unordered_map<int, ISlice::pointer>& slices,
                   cluster_graph_t& graph) {
        const Where where{"node", ind};
        const auto& data = *recs[ind].data;
        // Not null: read_nodes() has already refused any blob whose face is unknown, using the
        // same lookup.
        const auto bface = loader.face(WirePlaneId(get_int(data, "faceid", where)));
        const RayGrid::Blob shape = blob_shape(recs, ind, graph, *bface);
        auto sit = slices.find(get_int(data, "sliceid", where));
        // An unknown or absent slice does not stop the load; the blob is then created with a null
        // slice. An absent "sliceid" reads as 0 and matches a slice of that ident if there is one.
        const ISlice::pointer slice = sit == slices.end() ? nullptr : sit->second;
        graph[ind].ptr = IBlob::pointer(std::make_shared<SimpleBlob>(
            get_int(data, "ident", where), get_float(data, "val", where),
            get_float(data, "unc", where), shape, slice, bface));
    }

} // namespace

// A null document, or one without nodes and edges, gives an empty graph. The graph is local until
// returned, so an error in any pass leaves the caller with an exception and no partial result.
// Frames in known_frames are reused by ident.
cluster_graph_t ClusterLoader::load(const Configuration& jgraph,
                                    const IFrame::vector& known_frames) const {
    if (!jgraph.isNull() && !jgraph.isObject()) {
        raise<ValueError>("cluster JSON is not an object: %s", shown(jgraph));
    }
    const auto& jnodes = member(jgraph, "nodes");
    const auto& jedges = member(jgraph, "edges");
    if (!jnodes.isNull() && !jnodes.isArray()) {
        raise<ValueError>("cluster JSON \"nodes\" is not an array: %s", shown(jnodes));
    }
    if (!jedges.isNull() && !jedges.isArray()) {
        raise<ValueError>("cluster JSON \"edges\" is not an array: %s", shown(jedges));
    }

    const Json::ArrayIndex nnodes = jnodes.isArray() ? jnodes.size() : 0;
    // One empty vertex per node, in JSON order: vertex ind is node ind.
    cluster_graph_t graph(nnodes);
    // Sized in full now, because read_nodes() writes records by position and does not append.
    std::vector<NodeRec> recs(nnodes);
    VertexIndex vid2vtx(nnodes);
    // The order of these calls matters: edges need the ident index, channels need edges and wires,
    // and slices need the channel map.
    read_nodes(*this, jnodes, graph, recs, vid2vtx);
    read_edges(jedges, vid2vtx, graph);
    const auto channels = make_channels(recs, graph);
    const auto slices = make_slices(recs, known_frames, channels, graph);
    // Measures and blobs, in node order.
    for (Json::ArrayIndex ind = 0; ind < nnodes; ++ind) {
        if (recs[ind].code == 'm') make_measure(recs, ind, graph);
        // Measures and blobs do not use each other, so one loop can build both. Each reads
        // neighbours of kinds already finished: channels for a measure, wires for a blob.
        if (recs[ind].code == 'b') make_blob(*this, recs, ind, slices, graph);
    }
    return graph;
}
