/*
 * Converts a cluster graph into flat numeric node and edge arrays and back. Writing computes a
 * Rewrite, the activity and wire vertices and the edges that take the place of the channel
 * vertices; to_arrays fills the arrays from it without touching the graph, while
 * bodge_channel_slice applies it to a graph. Reading checks the rows, numbers the vertices and
 * joins empty placeholders by edges. It then sets the objects in the order wires, channels,
 * slices, measures, blobs, because the later ones collect earlier ones from their neighbours.
 */
#include "VeltraneAux/ClusterArrays.h"
#include "detail/ClusterGraphEdges.h"

#include "VeltraneAux/SimpleBlob.h"
#include "VeltraneAux/SimpleChannel.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleMeasure.h"
#include "VeltraneAux/SimpleSlice.h"
#include "VeltraneAux/SimpleWire.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/RayGrid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_set>
#include <utility>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::ClusterArrays;

namespace {

    /// Node array codes in ascending order; their position is a small dense index.
    constexpr char array_codes[] = {'a', 'b', 'm', 's', 'w'};
    // This must match the length of array_codes and the cases of code_slot. The slots also have to
    // rise with the letters, since write_edges compares slots to decide which end of an edge goes
    // first in an array named by its letters in ascending order.
    constexpr int ncodes = 5;
    constexpr int no_code = -1;

    // A channel 'c' has no slot: the arrays hold activities 'a' in its place. While reading, a
    // letter that gives no_code marks an array whose rows just name vertices.
    int code_slot(char code) {
        switch (code) {
        case 'a':
            return 0;
        case 'b':
            return 1;
        case 'm':
            return 2;
        case 's':
            return 3;
        case 'w':
            return 4;
        default:
            return no_code;
        }
    }

    const char* kind_name(char code) {
        switch (code) {
        case 'c':
            return "channel";
        case 'w':
            return "wire";
        case 'b':
            return "blob";
        case 's':
            return "slice";
        case 'm':
            return "measure";
        default:
            return "object";
        }
    }

    bool holds_null(const cluster_node_t& node) {
        return std::visit(
            [](const auto& p) -> bool {
                using T = std::decay_t<decltype(p)>;
                // The integer alternative has no pointer to test, so it never counts as null. The
                // other alternatives are tested as pointers.
                if constexpr (std::is_same_v<T, std::uint64_t>) {
                    return false;
                }
                else {
                    return !p;
                }
            },
            node.ptr);
    }

    /// A vertex that the channel rewrite appends: an activity (channel set) or a wire.
    struct Appended {
        // One of the two pointers is set and the other is null, and code below tells the kinds
        // apart by testing `channel`. Neither owns its object: the activity maps kept in Rewrite
        // hold the channels, which in turn list the wires. `value` has a meaning just for an
        // activity.
        const IChannel* channel{nullptr};
        const IWire* wire{nullptr};
        ISlice::value_t value;
    };

    // Descriptors of the rewritten graph; to_arrays checks that they fit.
    using edge_t = std::pair<std::uint32_t, std::uint32_t>;

    /// The rewrite of bodge_channel_slice, computed without copying the graph: the appended
    /// vertices (descriptors from the input's vertex count on) and the appended edges, in the
    /// order the rewrite adds them.
    struct Rewrite {
        std::vector<ISlice::map_t> activities; // per slice vertex, kept alive for the pointers
        // This list, `activities` and slice_appended_begin run in parallel, in ascending order of
        // slice vertex. Slice i owns the appended entries from begin[i] up to but not including
        // begin[i + 1]: if the first slice appends 3 and the second 2, the offsets are 0, 3, 5.
        std::vector<size_t> slice_vertices;
        std::vector<size_t> slice_appended_begin; // first appended index per slice, plus end
        std::vector<Appended> appended;
        std::vector<edge_t> edges;
    };

    // The signed limit is chosen because row numbers are written to edge arrays of int. It also
    // means that descriptors fit 32 unsigned bits and that no_vertex can never be a real vertex.
    constexpr size_t max_array_vertices = std::numeric_limits<std::int32_t>::max();
    constexpr std::uint32_t no_vertex = std::uint32_t(-1);

    /// The bookkeeping of the rewrite over the input graph's vertices.
    struct RewriteState {
        const cluster_graph_t& graph;
        size_t nvtx;
        // Wires are matched by object address, not by identifier. Wires that the rewrite appends
        // are entered too, so that later channels and slices link to the same vertex.
        std::unordered_map<const IWire*, size_t> wire2vtx;
        // The channel vertices holding each channel object, chained through next_same.
        std::unordered_map<const IChannel*, std::uint32_t> chan2vtx;
        // Each entry gives the next higher vertex that holds the same channel object, or no_vertex
        // at the end of the chain.
        std::vector<std::uint32_t> next_same;
        // Per input vertex: the slice (counted from 1) that last stamped it, and for a
        // channel vertex the activity vertex of its channel in that slice.
        std::vector<std::uint32_t> stamp, act_of;
        // This grows along with Rewrite::appended and is indexed by vertex minus nvtx.
        std::vector<std::uint32_t> last_meas; // per appended vertex: the measure of its last edge

        // The stamps start at 0, which no slice uses because slices are counted from 1. Moving on
        // to the next slice thus needs no clearing, as the old stamps simply stop matching.
        explicit RewriteState(const cluster_graph_t& g)
            : graph(g), nvtx(boost::num_vertices(g)), next_same(nvtx, no_vertex), stamp(nvtx, 0),
              act_of(nvtx, no_vertex) {
            for (size_t vtx = 0; vtx < nvtx; ++vtx) {
                const auto& node = graph[vtx];
                if (node.code() == 'w') {
                    wire2vtx[std::get<cluster_node_t::wire_t>(node.ptr).get()] = vtx;
                }
            }
            // Going downwards puts the lowest vertex at the head of each chain. For one channel
            // object at vertices 2, 5 and 9, the head is first 9, then 5 with next_same[5] = 9,
            // then 2 with next_same[2] = 5, so the chain reads 2, 5, 9.
            for (size_t vtx = nvtx; vtx-- > 0;) {
                const auto& node = graph[vtx];
                if (node.code() != 'c') continue;
                auto [it, fresh] =
                    chan2vtx.try_emplace(std::get<cluster_node_t::channel_t>(node.ptr).get(), vtx);
                if (!fresh) {
                    next_same[vtx] = it->second;
                    it->second = vtx;
                }
            }
        }
    };

    /// An activity vertex per (channel, charge) of a slice, linked to the slice and to the
    /// channel's wires, appending the wires that are not in the graph.
    void add_activities(RewriteState& st, Rewrite& rw, size_t svtx, std::uint32_t sliceno,
                        const ISlice::map_t& activity) {
        const size_t nvtx = st.nvtx;
        for (const auto& [chan, value] : activity) {
            // The vertex number is fixed before the entry is pushed: with 10 input vertices and 4
            // entries appended so far, the new activity becomes vertex 14 and its entry has index
            // 4.
            const size_t avtx = nvtx + rw.appended.size();
            rw.appended.push_back(Appended{chan.get(), nullptr, value});
            // A channel object without a vertex in the graph still gets its activity vertex, but
            // no stamp, and so no edges to measures.
            if (auto it = st.chan2vtx.find(chan.get()); it != st.chan2vtx.end()) {
                for (std::uint32_t cvtx = it->second; cvtx != no_vertex;
                     cvtx = st.next_same[cvtx]) {
                    st.stamp[cvtx] = sliceno;
                    st.act_of[cvtx] = avtx;
                }
            }
            // The duplicate test below needs to look no further back than this position. The
            // activity vertex is new, so no earlier edge can contain it, and a channel that lists
            // a wire twice still gets one edge to it.
            const size_t first_edge = rw.edges.size();
            rw.edges.emplace_back(avtx, svtx);
            for (const auto& wire : chan->wires()) {
                size_t wvtx;
                auto it = st.wire2vtx.find(wire.get());
                if (it == st.wire2vtx.end()) {
                    wvtx = nvtx + rw.appended.size();
                    rw.appended.push_back(Appended{nullptr, wire.get(), {}});
                    // Without this entry the next channel or slice that uses the wire would append
                    // a second vertex for it.
                    st.wire2vtx[wire.get()] = wvtx;
                }
                else {
                    wvtx = it->second;
                }
                const edge_t edge(avtx, wvtx);
                if (std::find(rw.edges.begin() + first_edge, rw.edges.end(), edge) ==
                    rw.edges.end()) {
                    rw.edges.push_back(edge);
                }
            }
        }
    }

    /// Edges from the activity vertices of a slice to the measures of the slice's blobs that
    /// use their channels. The measure's channel neighbours added by earlier slices hold
    /// channels of its original neighbours, so the original ones decide. A measure reached
    /// again through another blob of the slice adds nothing new.
    void add_measure_edges(RewriteState& st, Rewrite& rw, size_t svtx, std::uint32_t sliceno) {
        const auto& graph = st.graph;
        // add_activities has just lengthened `appended`. The new entries start without a measure,
        // and the old ones keep theirs.
        st.last_meas.resize(rw.appended.size(), no_vertex);
        for (auto bvtx : boost::make_iterator_range(boost::adjacent_vertices(svtx, graph))) {
            if (graph[bvtx].code() != 'b') continue;
            for (auto mvtx : boost::make_iterator_range(boost::adjacent_vertices(bvtx, graph))) {
                // Several blobs of a slice can share a measure. The stamp marks the measure as
                // done for this slice, so its channels are walked once. Channel and measure stamps
                // share one vector without clashing, because a vertex holds one object.
                if (graph[mvtx].code() != 'm' || st.stamp[mvtx] == sliceno) continue;
                st.stamp[mvtx] = sliceno;
                for (auto cvtx :
                     boost::make_iterator_range(boost::adjacent_vertices(mvtx, graph))) {
                    // The stamp has to be tested before act_of is read, since act_of may still
                    // hold the activity vertex of an earlier slice.
                    if (st.stamp[cvtx] != sliceno || graph[cvtx].code() != 'c') continue;
                    const size_t avtx = st.act_of[cvtx];
                    std::uint32_t& last = st.last_meas[avtx - st.nvtx];
                    // Two channel vertices of a measure may hold the same channel object and so
                    // lead to one activity vertex. As a measure is handled in one go, comparing
                    // with the last one is enough: if vertices 2 and 5 both lead to activity 14,
                    // measure 7 gets the edge (14, 7) from the first and nothing from the second.
                    if (last == mvtx) continue;
                    last = mvtx;
                    rw.edges.emplace_back(avtx, mvtx);
                }
            }
        }
    }

    Rewrite rewrite(const cluster_graph_t& graph) {
        Rewrite rw;
        const size_t nvtx = boost::num_vertices(graph);
        // Tested before the bookkeeping is built, because that already stores vertices in 32 bits.
        if (nvtx > max_array_vertices) {
            raise<ValueError>("cluster graph of %d vertices is too large for arrays", nvtx);
        }
        RewriteState st(graph);
        std::uint32_t sliceno = 0;
        for (size_t svtx = 0; svtx < nvtx; ++svtx) {
            if (graph[svtx].code() != 's') continue;
            ++sliceno;
            const auto& slice = std::get<cluster_node_t::slice_t>(graph[svtx].ptr);
            rw.slice_vertices.push_back(svtx);
            rw.slice_appended_begin.push_back(rw.appended.size());
            // The slice's activity is stored once and used for everything after this, including
            // the rows written later, so that the appended vertices and the summed charge come
            // from the same entries.
            rw.activities.push_back(slice->activity());
            // The activities come first because they set the stamps and the act_of entries that
            // add_measure_edges reads. The slice number must be the same in both calls.
            add_activities(st, rw, svtx, sliceno, rw.activities.back());
            add_measure_edges(st, rw, svtx, sliceno);
        }
        // The closing offset gives the last slice an end like the others. Without slices it is the
        // sole entry, 0.
        rw.slice_appended_begin.push_back(rw.appended.size());
        if (nvtx + rw.appended.size() > max_array_vertices) {
            raise<ValueError>("cluster graph of %d vertices and %d activities and wires is too "
                              "large for arrays",
                              nvtx, rw.appended.size());
        }
        return rw;
    }

    void check_nodes(const cluster_graph_t& graph) {
        const size_t nvtx = boost::num_vertices(graph);
        for (size_t vtx = 0; vtx < nvtx; ++vtx) {
            const auto& node = graph[vtx];
            // The valueless test has to come first, since std::visit throws on a variant in that
            // state.
            if (node.ptr.valueless_by_exception() || holds_null(node)) {
                raise<ValueError>("cluster vertex %d holds a null %s", vtx, kind_name(node.code()));
            }
        }
    }

    void check_blob(const IBlob& blob) {
        if (!blob.slice()) {
            raise<ValueError>("blob %d has no slice", blob.ident());
        }
        if (!blob.face()) {
            raise<ValueError>("blob %d has no face", blob.ident());
        }
        const auto& shape = blob.shape();
        // fill_blob reads strips 2 to 4 without a test of its own: the first two are the bounding
        // layers, the next three the wire planes.
        if (shape.strips().size() < 5) {
            raise<ValueError>("blob %d has %d strips, a blob row needs five", blob.ident(),
                              shape.strips().size());
        }
        // fill_blob writes two numbers per corner from column 15 on, so this limit keeps it inside
        // its row.
        if (shape.corners().size() > max_blob_corners) {
            raise<ValueError>("blob %d has %d corners, a blob row holds at most %d", blob.ident(),
                              shape.corners().size(), max_blob_corners);
        }
        // Corners outside the face's grid fail here, before any array is filled.
        const auto& coords = blob.face()->raygrid();
        for (const auto& corner : shape.corners())
            coords.ray_crossing(corner.first, corner.second);
    }

    // Columns 0 and 1 are left to write_idents, here and in the fill functions for blobs, measures
    // and slices. The column numbers have to match those that make_wires reads.
    void fill_wire(double* row, const IWire& wire) {
        row[2] = wire.index();
        row[3] = wire.segment();
        row[4] = wire.channel();
        row[5] = wire.planeid().ident();
        const Ray ray = wire.ray();
        row[6] = ray.first.x();
        row[7] = ray.first.y();
        row[8] = ray.first.z();
        row[9] = ray.second.x();
        row[10] = ray.second.y();
        row[11] = ray.second.z();
    }

    void fill_blob(double* row, const IBlob& blob) {
        const auto face = blob.face();
        const auto slice = blob.slice();
        row[2] = blob.value();
        row[3] = blob.uncertainty();
        // A blob spans the planes of its face, so the identifier is packed without a layer.
        // known_faces and make_blobs build their keys in the same way, which is how the reader
        // finds the face again.
        row[4] = WirePlaneId(kUnknownLayer, face->which(), face->anode()).ident();
        row[5] = slice->ident();
        row[6] = slice->start();
        row[7] = slice->span();
        const auto& shape = blob.shape();
        const auto& strips = shape.strips();
        // The two bounding strips are skipped, and each plane takes two columns: `ind` 0 writes
        // strip 2 to columns 8 and 9, `ind` 2 writes strip 4 to columns 12 and 13.
        for (size_t ind = 0; ind < 3; ++ind) {
            row[8 + 2 * ind] = strips[2 + ind].bounds.first;
            row[9 + 2 * ind] = strips[2 + ind].bounds.second;
        }
        const auto& corners = shape.corners();
        // The count tells how many (y, z) pairs from column 15 on are real corners. With 3
        // corners, columns 15 to 20 are filled and the rest stay zero.
        row[14] = corners.size();
        const auto& coords = face->raygrid();
        double* out = row + 15;
        for (const auto& corner : corners) {
            const Point pt = coords.ray_crossing(corner.first, corner.second);
            *out++ = pt.y();
            *out++ = pt.z();
        }
    }

    void fill_measure(double* row, const IMeasure& meas) {
        const auto sig = meas.signal();
        row[2] = sig.value();
        row[3] = sig.uncertainty();
        row[4] = meas.planeid().ident();
    }

    void fill_slice(double* row, const ISlice& slice, const ISlice::map_t& activity) {
        double charge = 0, unc = 0;
        for (const auto& [chan, value] : activity) {
            // Uncertainties are added linearly, not in quadrature: charges of 3 and 4 with
            // uncertainties 1 and 2 give 7 and 3. These sums are not read back, as make_slices
            // takes its activity from the "as" edges.
            charge += value.value();
            unc += value.uncertainty();
        }
        row[2] = charge;
        row[3] = unc;
        const auto frame = slice.frame();
        // A slice without a frame is written with -1. On reading, such slices share one frame
        // whose identifier is -1.
        row[4] = frame ? frame->ident() : -1;
        row[5] = slice.start();
        row[6] = slice.span();
    }

    void fill_activity(double* row, const Appended& act,
                       const std::unordered_map<int, size_t>& chid2desc) {
        // This replaces the activity's own vertex number from write_idents, so it must run after
        // it. The rows of one channel in different slices thereby share a descriptor: if channel
        // 42 sits at input vertex 3, each of its rows has 3 in column 0, and the reader makes one
        // channel vertex from them. The lookup cannot miss once check_activity_channels has
        // passed.
        row[0] = chid2desc.at(act.channel->ident());
        row[2] = act.value.value();
        row[3] = act.value.uncertainty();
        row[4] = act.channel->index();
        row[5] = act.channel->planeid().ident();
    }

    // ---- reading ----

    float narrow(double x) {
        // Casting a double beyond the range of float is undefined in C++, so such values become
        // infinities first: 1e300 gives positive infinity. A NaN fails both comparisons and stays
        // a NaN through the cast.
        constexpr double fmax = std::numeric_limits<float>::max();
        if (x > fmax) return std::numeric_limits<float>::infinity();
        if (x < -fmax) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(x);
    }

    /// Reads the rows of one node array, checking each value read as an integer.
    class Rows {
      public:
        Rows(const node_array_set_t& nas, char code) : m_code(code) {
            auto it = nas.find(code);
            // The constructor by code is for arrays that must be present. An optional one is
            // looked up by the caller and handed to the other constructor.
            if (it == nas.end()) {
                throw std::out_of_range(std::string("cluster arrays lack the node array '") + code +
                                        "'");
            }
            init(it->second);
        }
        Rows(const array_t& arr, char code) : m_code(code) { init(arr); }

        size_t size() const { return m_nrows; }
        char code() const { return m_code; }
        // The cells are addressed row by row, which relies on the default C storage order of the
        // array. Neither index is tested here.
        double at(size_t row, size_t col) const { return m_data[row * m_ncols + col]; }

        int integer(size_t row, size_t col) const {
            const double x = at(row, col);
            // The negated form also rejects NaN. The bounds lie one beyond the int range because
            // the cast drops the fraction: 2147483647.5 still becomes INT_MAX, while 2147483648.0
            // is refused.
            if (!(x > double(INT_MIN) - 1.0 && x < double(INT_MAX) + 1.0)) {
                raise<ValueError>("cluster node array '%s' row %d column %d: %s is not an int",
                                  std::string(1, m_code), row, col, x);
            }
            return static_cast<int>(x);
        }
        /// Column 0 of a row, once checked and kept by keep_vertex.
        size_t vertex(size_t row) const { return m_desc[row]; }
        /// Keep the checked descriptor of a row, densely, for the edges that look it up.
        void keep_vertex(size_t row, size_t desc) const {
            m_desc[row] = static_cast<std::uint32_t>(desc);
        }
        /// Replace each kept descriptor by its position among the sorted descriptors.
        void compact_vertices(const std::vector<std::uint32_t>& descs) const {
            for (auto& desc : m_desc)
                desc = std::uint32_t(std::lower_bound(descs.begin(), descs.end(), desc) -
                                     descs.begin());
        }

      private:
        void init(const array_t& arr) {
            m_nrows = arr.shape()[0];
            m_desc.assign(m_nrows, 0);
            m_ncols = arr.shape()[1];
            m_data = arr.data();
            // Column 0 is read from every array.
            const size_t need = std::max<size_t>(1, node_columns(m_code));
            // An array without rows passes whatever its width, because no cell of it is read.
            if (m_nrows && m_ncols < need) {
                raise<ValueError>("cluster node array '%s' has %d columns, needs %d",
                                  std::string(1, m_code), m_ncols, need);
            }
        }

        char m_code;
        size_t m_nrows{0}, m_ncols{0};
        // Points into the caller's array, which has to outlive this object and must not be resized
        // meanwhile.
        const double* m_data{nullptr};
        // Mutable because ArrayRows holds its Rows as const, while the descriptors are filled in
        // and perhaps renumbered after construction.
        mutable std::vector<std::uint32_t> m_desc;
    };

    /// Reads the rows of one edge array.
    class EdgeRows {
      public:
        EdgeRows(const indices_t& arr, edge_code_t code) : m_name(to_string(code)) {
            m_nrows = arr.shape()[0];
            m_ncols = arr.shape()[1];
            m_data = arr.data();
            if (m_nrows && m_ncols < edge_columns) {
                raise<ValueError>("cluster edge array \"%s\" has %d columns, needs %d", m_name,
                                  m_ncols, edge_columns);
            }
        }
        size_t size() const { return m_nrows; }
        int at(size_t row, size_t col) const { return m_data[row * m_ncols + col]; }
        const std::string& name() const { return m_name; }
        /// Column col (1 or 2) of a row as a row of the node array rows, checked.
        size_t node_row(size_t row, size_t col, const Rows& rows) const {
            // Column 0 holds a sequence number, so columns 1 and 2 go with the first and second
            // letter of the name: in "bw", column 1 is a row of the array 'b' and column 2 a row
            // of 'w'.
            const int ind = at(row, col);
            if (ind < 0 || size_t(ind) >= rows.size()) {
                raise<ValueError>(
                    "cluster edge array \"%s\" row %d: row %d is outside node array '%s' of %d "
                    "rows",
                    m_name, row, ind, std::string(1, m_name[col - 1]), rows.size());
            }
            return size_t(ind);
        }

      private:
        std::string m_name;
        size_t m_nrows{0}, m_ncols{0};
        const int* m_data{nullptr};
    };

    /// Check and keep column 0 of every row; the sorted distinct descriptors. A descriptor
    /// is below the largest vertex count a graph written as arrays can have.
    std::vector<std::uint32_t> distinct_descriptors(const std::vector<const Rows*>& all_rows) {
        constexpr size_t max_vertices = std::numeric_limits<std::int32_t>::max();
        size_t nrows = 0;
        for (const auto* rows : all_rows)
            nrows += rows->size();
        std::vector<std::uint32_t> descs;
        descs.reserve(nrows);
        std::unordered_map<std::uint32_t, char> seen; // the code of the array naming each
        seen.reserve(nrows);
        for (const auto* rows : all_rows) {
            for (size_t row = 0; row < rows->size(); ++row) {
                const double x = rows->at(row, 0);
                // NaN fails this test as well. A value between -1 and 0 is accepted and truncated
                // to vertex 0.
                if (!(x > -1.0 && x < double(max_vertices))) {
                    raise<ValueError>(
                        "cluster node array '%s' row %d: vertex %s is not a descriptor below %d",
                        std::string(1, rows->code()), row, x, max_vertices);
                }
                const auto desc = static_cast<std::uint32_t>(x);
                rows->keep_vertex(row, desc);
                // Rows of one array may repeat a descriptor, as the activity rows of one channel
                // do, and it then enters `descs` once. The same descriptor under another letter is
                // an error, because both rows would set the object of one vertex.
                auto [it, fresh] = seen.try_emplace(desc, rows->code());
                if (fresh) {
                    descs.push_back(desc);
                }
                else if (it->second != rows->code()) {
                    raise<ValueError>(
                        "cluster node array '%s' row %d: vertex %d is also a '%s' node",
                        std::string(1, rows->code()), row, desc, std::string(1, it->second));
                }
            }
        }
        std::sort(descs.begin(), descs.end());
        return descs;
    }

    template <typename P>
    std::vector<P> neighbors_holding(const cluster_graph_t& graph, size_t vtx) {
        // This sees only objects already set on neighbouring vertices; placeholders hold another
        // alternative and are passed over. A caller has to run after the step that makes objects
        // of type P.
        std::vector<P> ret;
        for (auto nn : boost::make_iterator_range(boost::adjacent_vertices(vtx, graph))) {
            if (const auto* p = std::get_if<P>(&graph[nn].ptr)) {
                ret.push_back(*p);
            }
        }
        return ret;
    }

} // namespace

// An unknown letter gives 0, which Rows::init raises to 1 because the descriptor column is still
// needed.
size_t ClusterArrays::node_columns(node_code_t code) {
    switch (code) {
    case 'a':
        return activity_columns;
    case 'w':
        return wire_columns;
    case 'b':
        return blob_columns;
    case 's':
        return slice_columns;
    case 'm':
        return measure_columns;
    default:
        return 0;
    }
}

// A channel node is reported as 'a', the letter under which the arrays store channels, one row per
// slice in which they are active.
node_code_t ClusterArrays::node_code(const cluster_node_t& node) {
    const char code = node.code();
    return code == 'c' ? 'a' : code;
}

edge_code_t ClusterArrays::edge_code(node_code_t c1, node_code_t c2) {
    // Sorting the letters makes the code independent of the edge's direction: ('w', 'b') and ('b',
    // 'w') both give 98 * 256 + 119 = 25207, which to_string turns back into "bw". The casts to
    // unsigned char keep a negative char from spreading its sign into the upper byte.
    if (c2 < c1) std::swap(c1, c2);
    return static_cast<edge_code_t>((static_cast<unsigned char>(c1) << 8) |
                                    static_cast<unsigned char>(c2));
}

edge_code_t ClusterArrays::edge_code(const std::string& name) {
    // Letters after the second are ignored, and the order of the first two does not matter.
    if (name.size() < 2) {
        raise<ValueError>("edge type name \"%s\" does not have two letters", name);
    }
    return edge_code(name[0], name[1]);
}

std::string ClusterArrays::to_string(edge_code_t ec) {
    const auto bits = static_cast<std::uint16_t>(ec);
    return std::string{static_cast<char>(bits >> 8), static_cast<char>(bits & 0xff)};
}

cluster_graph_t ClusterArrays::bodge_channel_slice(cluster_graph_t graph) {
    const size_t nvtx = boost::num_vertices(graph);
    // The rewrite is computed while the graph still has its input vertices, as its descriptors
    // count on from nvtx. Entry `ind` of `appended` then becomes vertex nvtx + ind, provided that
    // the vertices are added in that order. The graph was passed by value, so the caller's own is
    // unchanged.
    const Rewrite rw = rewrite(graph);
    for (size_t ind = 0; ind < rw.appended.size(); ++ind)
        boost::add_vertex(graph);
    // Give the appended vertices their objects, shared with the slices' activities and the
    // channels' wire lists.
    for (size_t sind = 0; sind < rw.slice_vertices.size(); ++sind) {
        const auto& activity = rw.activities[sind];
        // The rewrite keeps raw pointers, but a node needs a shared one. These maps lead from the
        // address back to the owner, and as each appended entry stems from its own slice's
        // activity, the maps of one slice are enough.
        std::unordered_map<const IChannel*, IChannel::pointer> owners;
        std::unordered_map<const IWire*, IWire::pointer> wires;
        for (const auto& [chan, value] : activity) {
            owners[chan.get()] = chan;
            for (const auto& wire : chan->wires())
                wires[wire.get()] = wire;
        }
        for (size_t ind = rw.slice_appended_begin[sind]; ind < rw.slice_appended_begin[sind + 1];
             ++ind) {
            const auto& app = rw.appended[ind];
            if (app.channel) {
                graph[nvtx + ind] = cluster_node_t(owners.at(app.channel));
            }
            else {
                graph[nvtx + ind] = cluster_node_t(wires.at(app.wire));
            }
        }
    }
    for (const auto& [tail, head] : rw.edges) {
        boost::add_edge(tail, head, graph);
    }
    // The channels are blanked and not removed, because removing a vertex would shift the
    // descriptors after it. The loop stops at nvtx since the appended activity vertices hold
    // channels too and must keep them.
    for (size_t vtx = 0; vtx < nvtx; ++vtx) {
        if (graph[vtx].code() == 'c') graph[vtx] = cluster_node_t();
    }
    return graph;
}

namespace {
    /// Channel identifiers to their (last) vertex; blobs checked to fit a row.
    std::unordered_map<int, size_t> checked_channel_descriptors(const cluster_graph_t& graph) {
        std::unordered_map<int, size_t> chid2desc;
        for (size_t vtx = 0; vtx < boost::num_vertices(graph); ++vtx) {
            const auto& node = graph[vtx];
            const char code = node.code();
            if (code == 'c') {
                chid2desc[node.ident()] = vtx;
            }
            else if (code == 'b') {
                // Blobs are checked in this pass so that one which does not fit a row raises
                // before to_arrays changes the caller's arrays. The dereference relies on
                // check_nodes having run.
                check_blob(*std::get<cluster_node_t::blob_t>(node.ptr));
            }
        }
        return chid2desc;
    }

    void check_activity_channels(const Rewrite& rw,
                                 const std::unordered_map<int, size_t>& chid2desc) {
        for (const auto& app : rw.appended) {
            // Channels are matched by identifier here, as in the rows, whereas the rewrite matches
            // them by address. An activity may therefore hold another object than the channel
            // node, as long as the identifiers agree.
            if (app.channel && !chid2desc.count(app.channel->ident())) {
                throw std::out_of_range("slice activity channel " +
                                        std::to_string(app.channel->ident()) +
                                        " has no channel node in the cluster graph");
            }
        }
    }

    /// Array slots of the rewritten graph's vertices: channels of the input are placeholders.
    std::vector<signed char> slots_of(const cluster_graph_t& graph, const Rewrite& rw) {
        const size_t nvtx = boost::num_vertices(graph);
        std::vector<signed char> slots(nvtx + rw.appended.size(), no_code);
        for (size_t vtx = 0; vtx < nvtx; ++vtx) {
            const char code = graph[vtx].code();
            // Vertices that stay at no_code get no row, and write_edges leaves out the edges that
            // touch them.
            if (code != 'c') slots[vtx] = code_slot(code);
        }
        for (size_t ind = 0; ind < rw.appended.size(); ++ind) {
            slots[nvtx + ind] = code_slot(rw.appended[ind].channel ? 'a' : 'w');
        }
        return slots;
    }

    /// The node arrays, each allocated once at its final size, and each vertex's row.
    struct NodeRows {
        // Held by reference, so the slot vector must outlive this object.
        const std::vector<signed char>& slots;
        double* base[ncodes] = {nullptr};
        size_t ncols[ncodes];
        std::vector<std::uint32_t> rows; // per vertex, its row in its array

        NodeRows(const std::vector<signed char>& vslots, node_array_set_t& nas)
            : slots(vslots), rows(vslots.size(), 0) {
            size_t counts[ncodes] = {0};
            for (auto slot : slots) {
                if (slot != no_code) ++counts[slot];
            }
            for (int slot = 0; slot < ncodes; ++slot) {
                ncols[slot] = node_columns(array_codes[slot]);
                // A code without vertices adds no entry to the set, and its base pointer stays
                // null. row_of must therefore be called just for vertices that have a slot.
                if (!counts[slot]) continue;
                const char code = array_codes[slot];
                auto& arr = nas[code];
                // Resizing a multi_array keeps the cells that the old and new shapes share.
                // Shrinking to nothing first drops leftovers from earlier use, so that columns not
                // written, such as those of absent corners, read as zero.
                arr.resize(boost::extents[0][0]);
                arr.resize(boost::extents[counts[slot]][node_columns(code)]);
                base[slot] = arr.data();
            }
            size_t next[ncodes] = {0};
            for (size_t vtx = 0; vtx < slots.size(); ++vtx) {
                // Rows are numbered per array in vertex order: vertices with the codes b, w, b, s
                // get rows 0, 0, 1, 0.
                if (slots[vtx] != no_code) rows[vtx] = next[slots[vtx]]++;
            }
        }
        double* row_of(size_t vtx) const {
            return base[slots[vtx]] + rows[vtx] * ncols[slots[vtx]];
        }
    };

    /// Rows in vertex order: the descriptor in column 0, the identifier in column 1.
    void write_idents(const cluster_graph_t& graph, const Rewrite& rw, const NodeRows& nr) {
        const size_t nvtx = boost::num_vertices(graph);
        for (size_t vtx = 0; vtx < nr.slots.size(); ++vtx) {
            if (nr.slots[vtx] == no_code) continue;
            double* row = nr.row_of(vtx);
            // For activities this value is provisional, as fill_activity puts the channel's input
            // vertex in its place.
            row[0] = vtx;
            if (vtx < nvtx) {
                row[1] = graph[vtx].ident();
            }
            else {
                const auto& app = rw.appended[vtx - nvtx];
                row[1] = app.channel ? app.channel->ident() : app.wire->ident();
            }
        }
    }

    /// The other columns: blobs, measures and wires of the graph, then each slice with its
    /// activities and the wires the rewrite appended.
    void fill_rows(const cluster_graph_t& graph, const Rewrite& rw, const NodeRows& nr,
                   const std::unordered_map<int, size_t>& chid2desc) {
        const size_t nvtx = boost::num_vertices(graph);
        for (size_t vtx = 0; vtx < nvtx; ++vtx) {
            const auto& node = graph[vtx];
            switch (node.code()) {
            case 'b':
                fill_blob(nr.row_of(vtx), *std::get<cluster_node_t::blob_t>(node.ptr));
                break;
            case 'm':
                fill_measure(nr.row_of(vtx), *std::get<cluster_node_t::meas_t>(node.ptr));
                break;
            case 'w':
                fill_wire(nr.row_of(vtx), *std::get<cluster_node_t::wire_t>(node.ptr));
                break;
            default:
                break;
            }
        }
        for (size_t sind = 0; sind < rw.slice_vertices.size(); ++sind) {
            const size_t svtx = rw.slice_vertices[sind];
            // Slices are filled in this second loop because they need the activity stored by the
            // rewrite, which is indexed by slice and not by vertex.
            fill_slice(nr.row_of(svtx), *std::get<cluster_node_t::slice_t>(graph[svtx].ptr),
                       rw.activities[sind]);
            for (size_t ind = rw.slice_appended_begin[sind];
                 ind < rw.slice_appended_begin[sind + 1]; ++ind) {
                const auto& app = rw.appended[ind];
                if (app.channel) {
                    fill_activity(nr.row_of(nvtx + ind), app, chid2desc);
                }
                else {
                    fill_wire(nr.row_of(nvtx + ind), *app.wire);
                }
            }
        }
    }

    /// Edge arrays: the input's edges in their order, then the rewrite's; those touching a
    /// placeholder are skipped.
    void write_edges(const cluster_graph_t& graph, const Rewrite& rw, const NodeRows& nr,
                     edge_array_set_t& eas) {
        const auto& slots = nr.slots;
        size_t ecounts[ncodes][ncodes] = {{0}};
        // Counting and writing must skip the same edges and visit the rest alike, since each array
        // is allocated from these counts and then filled without a bounds test.
        auto count_edge = [&](size_t tail, size_t head) {
            const int st = slots[tail], sh = slots[head];
            if (st == no_code || sh == no_code) return;
            ++ecounts[std::min(st, sh)][std::max(st, sh)];
        };
        for (auto edge : boost::make_iterator_range(boost::edges(graph))) {
            count_edge(boost::source(edge, graph), boost::target(edge, graph));
        }
        for (const auto& [tail, head] : rw.edges)
            count_edge(tail, head);

        int* ebase[ncodes][ncodes] = {{nullptr}};
        for (int s1 = 0; s1 < ncodes; ++s1) {
            for (int s2 = s1; s2 < ncodes; ++s2) {
                if (!ecounts[s1][s2]) continue;
                auto& arr = eas[edge_code(array_codes[s1], array_codes[s2])];
                arr.resize(boost::extents[0][0]);
                arr.resize(boost::extents[ecounts[s1][s2]][edge_columns]);
                ebase[s1][s2] = arr.data();
            }
        }
        // The number runs over all edge arrays together, not per array. If the first three edges
        // written are of the kinds bs, bw and bs, the array "bs" starts with 0 and 2 and the array
        // "bw" with 1.
        int seqno = 0;
        auto write_edge = [&](size_t tail, size_t head) {
            int st = slots[tail], sh = slots[head];
            if (st == no_code || sh == no_code) return;
            // The ends are swapped so that column 1 belongs to the first letter of the array's
            // name. An edge from a wire to a blob is written to "bw" with the blob's row first.
            if (sh < st) {
                std::swap(tail, head);
                std::swap(st, sh);
            }
            // A reference to the pointer, so that advancing it below moves the write position kept
            // for this kind of edge.
            int*& out = ebase[st][sh];
            out[0] = seqno++;
            out[1] = nr.rows[tail];
            out[2] = nr.rows[head];
            out += edge_columns;
        };
        for (auto edge : boost::make_iterator_range(boost::edges(graph))) {
            write_edge(boost::source(edge, graph), boost::target(edge, graph));
        }
        for (const auto& [tail, head] : rw.edges)
            write_edge(tail, head);
    }
} // namespace

void ClusterArrays::to_arrays(const cluster_graph_t& graph, node_array_set_t& nas,
                              edge_array_set_t& eas) {
    // The order of these steps matters. Null objects are ruled out first because the later steps
    // dereference them, and the checks all come before `nas` or `eas` is changed, so a graph that
    // fails one leaves both as they were.
    check_nodes(graph);
    const auto chid2desc = checked_channel_descriptors(graph);
    const Rewrite rw = rewrite(graph);
    check_activity_channels(rw, chid2desc);
    // Nothing below fails: the arrays are filled in place.
    const auto slots = slots_of(graph, rw);
    const NodeRows nr(slots, nas);
    write_idents(graph, rw, nr);
    fill_rows(graph, rw, nr, chid2desc);
    write_edges(graph, rw, nr, eas);
}

namespace {
    void fill_cluster(const node_array_set_t& nas, const edge_array_set_t& eas,
                      const anodes_t& anodes, cluster_graph_t& graph);
}

cluster_graph_t ClusterArrays::to_cluster(const node_array_set_t& nas, const edge_array_set_t& eas,
                                          const anodes_t& anodes) {
    cluster_graph_t graph;
    to_cluster(nas, eas, anodes, graph);
    return graph;
}

void ClusterArrays::to_cluster(const node_array_set_t& nas, const edge_array_set_t& eas,
                               const anodes_t& anodes, cluster_graph_t& graph) {
    graph.clear();
    try {
        fill_cluster(nas, eas, anodes, graph);
    }
    catch (...) {
        // The caller's graph ends up either complete or empty, never partly filled, and the
        // exception is passed on unchanged.
        graph.clear();
        throw;
    }
}

namespace {
    /// 1. Known faces, by WirePlaneId(kUnknownLayer, face, anode).ident().
    std::unordered_map<int, IAnodeFace::pointer> known_faces(const anodes_t& anodes) {
        std::unordered_map<int, IAnodeFace::pointer> faces;
        for (const auto& anode : anodes) {
            if (!anode) continue;
            const auto& afaces = anode->faces();
            for (size_t ind = 0; ind < afaces.size(); ++ind) {
                const auto& face = afaces[ind];
                // A null face is entered under its position in the anode's list. make_blobs can
                // then tell a face that is known but null from one that none of the anodes has,
                // and reports them differently.
                const int key =
                    face ? WirePlaneId(kUnknownLayer, face->which(), face->anode()).ident()
                         : WirePlaneId(kUnknownLayer, int(ind), anode->ident()).ident();
                faces[key] = face;
            }
        }
        return faces;
    }

    /// The node arrays and the "as" edge array with their shapes checked, and the vertex
    /// descriptors of every row.
    struct ArrayRows {
        // Each of these four arrays is required and throws std::out_of_range when absent, even if
        // the graph had no such nodes. The measures 'm' may be missing.
        const Rows wrows, arows, srows, brows;
        std::unique_ptr<Rows> mrows;
        std::unique_ptr<EdgeRows> asrows;
        // Arrays of codes without objects: their rows only name vertices.
        std::map<char, std::unique_ptr<Rows>> other_rows;
        // Holds the addresses of members of this object, so the object has to stay where it was
        // built.
        std::vector<const Rows*> all_rows;
        size_t nrows_total{0};

        ArrayRows(const node_array_set_t& nas, const edge_array_set_t& eas)
            : wrows(nas, 'w'), arows(nas, 'a'), srows(nas, 's'), brows(nas, 'b') {
            if (auto it = nas.find('m'); it != nas.end())
                mrows = std::make_unique<Rows>(it->second, 'm');
            const auto as_it = eas.find(edge_code('a', 's'));
            if (as_it == eas.end()) {
                throw std::out_of_range("cluster arrays lack the edge array \"as\"");
            }
            asrows = std::make_unique<EdgeRows>(as_it->second, as_it->first);

            // The total over node and edge arrays serves number_vertices as the allowance for
            // placeholder vertices, which ties the size of the graph to the amount of data given.
            for (const auto& [code, arr] : nas)
                nrows_total += arr.shape()[0];
            for (const auto& [code, arr] : eas)
                nrows_total += arr.shape()[0];

            all_rows = {&wrows, &arows, &srows, &brows};
            if (mrows) all_rows.push_back(mrows.get());
            for (const auto& [code, arr] : nas) {
                if (code_slot(code) == no_code) {
                    other_rows[code] = std::make_unique<Rows>(arr, code);
                    all_rows.push_back(other_rows[code].get());
                }
            }
        }

        const Rows& rows_of(char code) const {
            switch (code) {
            case 'w':
                return wrows;
            case 'a':
                return arows;
            case 's':
                return srows;
            case 'b':
                return brows;
            case 'm':
                if (mrows) return *mrows;
                break;
            default:
                if (auto it = other_rows.find(code); it != other_rows.end()) return *it->second;
                break;
            }
            // Reached when an edge array names a letter for which there is no node array, for
            // example "bm" without measures.
            throw std::out_of_range(std::string("cluster arrays lack the node array '") + code +
                                    "' that an edge array names");
        }
    };

    /// 2. Vertices: the distinct descriptors; their count. Rows of different node arrays
    /// never share one: a vertex holds one object.
    size_t number_vertices(const ArrayRows& ar) {
        const std::vector<std::uint32_t> descs = distinct_descriptors(ar.all_rows);
        if (descs.empty()) return 0;
        const size_t ndistinct = descs.size();
        // As an example, take descriptors 2, 4, 5 and 9 with 6 rows in all: 9 is below 4 + 6, so
        // they are kept and the graph gets 10 vertices, 6 of them placeholders. With 5000 in place
        // of 9 the test fails and the descriptors are renumbered.
        const size_t max_desc = descs.back();
        // Descriptors are kept while the placeholders between them are backed by rows; past
        // that (channels active in no slice leave unbounded gaps) they close up in order.
        if (max_desc < ndistinct + ar.nrows_total) return max_desc + 1;
        // Each descriptor becomes its position in the sorted list: 2, 4, 5, 5000 turn into 0, 1,
        // 2, 3. Relative order is kept, and rows that shared a vertex still do.
        for (const auto* rows : ar.all_rows)
            rows->compact_vertices(descs);
        return ndistinct;
    }

    struct EdgeEnds {
        const EdgeRows rows;
        // Both references lead into the ArrayRows passed to edge_arrays_of, which must outlive
        // this object.
        const Rows& first;
        const Rows& second;
    };

    /// The edge arrays other than "as" in ascending code order, their rows checked.
    std::vector<EdgeEnds> edge_arrays_of(const edge_array_set_t& eas, const ArrayRows& ar) {
        // The input set is copied into an ordered map so that the order in which edges are added
        // to the graph follows the codes and not the iteration order of the set.
        std::map<edge_code_t, const indices_t*> ordered;
        for (const auto& [code, arr] : eas) {
            // The "as" rows do not become graph edges. slice_activities turns them into the
            // activity maps of the slices, with checks of its own.
            if (code != edge_code('a', 's')) ordered[code] = &arr;
        }
        std::vector<EdgeEnds> edge_arrays;
        edge_arrays.reserve(ordered.size());
        for (const auto& [code, arr] : ordered) {
            const std::string name = to_string(code);
            EdgeEnds ends{EdgeRows(*arr, code), ar.rows_of(name[0]), ar.rows_of(name[1])};
            for (size_t row = 0; row < ends.rows.size(); ++row) {
                // Called for the check alone, the result being dropped. It allows
                // add_vertices_and_edges to use the row numbers without testing them again.
                ends.rows.node_row(row, 1, ends.first);
                ends.rows.node_row(row, 2, ends.second);
            }
            edge_arrays.push_back(std::move(ends));
        }
        return edge_arrays;
    }

    /// 2, 3. The vertices, each an empty placeholder, and the edges.
    void add_vertices_and_edges(size_t nvertices, const std::vector<EdgeEnds>& edge_arrays,
                                cluster_graph_t& graph) {
        // The vertex store is reserved first: growing it one vertex at a time moves every
        // vertex's edge set again and again.
        graph.m_vertices.reserve(nvertices);
        for (size_t vtx = 0; vtx < nvertices; ++vtx)
            boost::add_vertex(graph);
        // All at once, as boost::add_edge for each row in order would add them (activity rows
        // of one channel share its vertex, so its wire edges repeat and are dropped).
        size_t nedges = 0;
        for (const auto& ends : edge_arrays)
            nedges += ends.rows.size();
        detail::edge_ends_t pairs;
        pairs.reserve(nedges);
        for (const auto& ends : edge_arrays) {
            for (size_t row = 0; row < ends.rows.size(); ++row) {
                // The row numbers are turned into vertices through the kept descriptors, so
                // number_vertices has to have run before this.
                const size_t r1 = size_t(ends.rows.at(row, 1)), r2 = size_t(ends.rows.at(row, 2));
                pairs.emplace_back(ends.first.vertex(r1), ends.second.vertex(r2));
            }
        }
        detail::add_edges(graph, std::move(pairs));
    }

    /// 4. Wires.
    void make_wires(const Rows& wrows, cluster_graph_t& graph) {
        for (size_t row = 0; row < wrows.size(); ++row) {
            const Ray ray(Point(wrows.at(row, 6), wrows.at(row, 7), wrows.at(row, 8)),
                          Point(wrows.at(row, 9), wrows.at(row, 10), wrows.at(row, 11)));
            // The constructor takes the channel before the segment, which is why column 4 is read
            // ahead of column 3. If two rows name one vertex, the later one replaces the wire.
            graph[wrows.vertex(row)] = cluster_node_t(IWire::pointer(std::make_shared<SimpleWire>(
                WirePlaneId(wrows.integer(row, 5)), wrows.integer(row, 1), wrows.integer(row, 2),
                wrows.integer(row, 4), ray, wrows.integer(row, 3))));
        }
    }

    /// 5. Channels, each from its first activity row; by identifier.
    std::unordered_map<int, IChannel::pointer> make_channels(const Rows& arows,
                                                             cluster_graph_t& graph) {
        std::unordered_map<int, IChannel::pointer> chid2ich;
        for (size_t row = 0; row < arows.size(); ++row) {
            const size_t vtx = arows.vertex(row);
            // A channel active in several slices has a row for each, all with the same vertex. The
            // first makes the channel and the others are skipped here; their charges are picked up
            // by slice_activities.
            if (graph[vtx].code() == 'c') continue;
            const int ident = arows.integer(row, 1);
            auto chan = std::make_shared<SimpleChannel>(
                ident, arows.integer(row, 4),
                neighbors_holding<cluster_node_t::wire_t>(graph, vtx));
            graph[vtx] = cluster_node_t(IChannel::pointer(chan));
            chid2ich[ident] = chan;
        }
        return chid2ich;
    }

    /// 6. Slice activities, per slice row.
    std::vector<ISlice::map_t>
    slice_activities(const ArrayRows& ar,
                     const std::unordered_map<int, IChannel::pointer>& chid2ich) {
        const Rows &arows = ar.arows, &srows = ar.srows;
        const EdgeRows& asrows = *ar.asrows;
        std::vector<ISlice::map_t> activities(srows.size());
        for (size_t row = 0; row < asrows.size(); ++row) {
            // edge_arrays_of leaves these rows out, so both ends are checked here.
            const int aind = asrows.at(row, 1);
            const int sind = asrows.at(row, 2);
            if (aind < 0 || size_t(aind) >= arows.size()) {
                std::cerr << "edge to activity index " << aind << " out of total " << arows.size()
                          << "\n";
                raise<ValueError>("cluster array data is corrupt");
            }
            if (sind < 0 || size_t(sind) >= srows.size()) {
                raise<ValueError>("cluster edge array \"as\" row %d: row %d is outside node array "
                                  "'s' of %d rows",
                                  row, sind, srows.size());
            }
            const int chid = arows.integer(aind, 1);
            // The lookup can miss although the row exists: if two activity rows share a vertex but
            // carry the identifiers 42 and 43, just 42 has made a channel, and an edge to the row
            // of 43 throws.
            auto it = chid2ich.find(chid);
            if (it == chid2ich.end()) {
                throw std::out_of_range("activity channel " + std::to_string(chid) +
                                        " has no channel node");
            }
            // When a slice lists a channel twice, the later edge wins and the charges are not
            // added. The uncertainty is stored as a magnitude, so -2 is read as 2.
            activities[sind].insert_or_assign(
                it->second,
                ISlice::value_t(narrow(arows.at(aind, 2)), std::abs(narrow(arows.at(aind, 3)))));
        }
        return activities;
    }

    /// 7. Slices, one frame per frame identifier at the earliest start of its slices.
    void make_slices(const Rows& srows, std::vector<ISlice::map_t> activities,
                     cluster_graph_t& graph) {
        std::unordered_map<int, std::shared_ptr<SimpleFrame>> frames;
        for (size_t row = 0; row < srows.size(); ++row) {
            const int frid = srows.integer(row, 4);
            const double start = srows.at(row, 5), span = srows.at(row, 6);
            auto& frame = frames[frid];
            if (!frame) {
                frame = std::make_shared<SimpleFrame>(frid, start, 500.0);
            }
            else if (frame->time() > start) {
                // Slices made earlier share this frame object, so lowering its time reaches them
                // too. For slices of one frame starting at 3000, 1000 and 2000, the frame is made
                // at 3000, lowered to 1000 and then left alone.
                frame->set_time(start);
            }
            auto slice = std::make_shared<SimpleSlice>(frame, srows.integer(row, 1), start, span);
            // The entry for this row is moved out of the by-value argument, so no map is copied.
            // It relies on `activities` having one entry per slice row, in the same order.
            slice->activity() = std::move(activities[row]);
            graph[srows.vertex(row)] = cluster_node_t(ISlice::pointer(slice));
        }
    }

    /// 8. Measures.
    void make_measures(const Rows& mrows, cluster_graph_t& graph) {
        for (size_t row = 0; row < mrows.size(); ++row) {
            const size_t vtx = mrows.vertex(row);
            const IMeasure::value_t sig(narrow(mrows.at(row, 2)),
                                        std::abs(narrow(mrows.at(row, 3))));
            // The measure gathers the channels of its neighbouring vertices, so make_channels must
            // have run first.
            graph[vtx] = cluster_node_t(IMeasure::pointer(std::make_shared<SimpleMeasure>(
                mrows.integer(row, 1), WirePlaneId(mrows.integer(row, 4)), sig,
                neighbors_holding<cluster_node_t::channel_t>(graph, vtx))));
        }
    }

    /// Strip bounds per layer of a blob: the two bounding layers and the three wire planes.
    struct BlobStrips {
        static constexpr int nlayers = 5;
        // The bounds are half-open and wider than int, so that adding 1 to a wire index of INT_MAX
        // cannot overflow before shape() tests the result.
        std::int64_t lo[nlayers], hi[nlayers];
        BlobStrips() {
            for (int layer = 0; layer < nlayers; ++layer) {
                // The bounding layers 0 and 1 start as the fixed strip [0, 1). The planes start as
                // [1, 0), whose lower bound is not below the upper one, which widen and shape take
                // as empty.
                lo[layer] = layer < 2 ? 0 : 1;
                hi[layer] = layer < 2 ? 1 : 0; // empty until a wire widens it
            }
        }
        void widen(int layer, std::int64_t wind) {
            // The first wire sets the strip and later ones stretch it, in whatever order they
            // come: wires 7, 4 and 9 give [7, 8), then [4, 8), then [4, 10). Gaps are filled in,
            // so wires 5 and 6 are covered as well.
            if (lo[layer] < hi[layer]) {
                lo[layer] = std::min(lo[layer], wind);
                hi[layer] = std::max(hi[layer], wind + 1);
            }
            else {
                lo[layer] = wind;
                hi[layer] = wind + 1;
            }
        }
        RayGrid::Blob shape(const RayGrid::Coordinates& coords, int ident) const {
            RayGrid::Blob ret;
            for (int layer = 0; layer < nlayers; ++layer) {
                // A plane in which the blob has no wire adds no strip, so the shape may have fewer
                // than five.
                if (lo[layer] >= hi[layer]) continue;
                if (hi[layer] > INT_MAX) {
                    raise<ValueError>("blob %d: wire index %d of layer %d is out of range", ident,
                                      hi[layer] - 1, layer);
                }
                ret.add(coords, RayGrid::Strip{layer, {int(lo[layer]), int(hi[layer])}}, 0.0);
            }
            return ret;
        }
    };

    /// 9. Blobs, their shapes rebuilt from their wires.
    void make_blobs(const Rows& brows, const std::unordered_map<int, IAnodeFace::pointer>& faces,
                    cluster_graph_t& graph) {
        for (size_t row = 0; row < brows.size(); ++row) {
            const size_t vtx = brows.vertex(row);
            const int ident = brows.integer(row, 1);
            const WirePlaneId faceid(brows.integer(row, 4));

            BlobStrips strips;
            // Stays null when no slice is joined to the blob. With several, the last neighbour
            // visited is used.
            ISlice::pointer slice;
            for (auto nn : boost::make_iterator_range(boost::adjacent_vertices(vtx, graph))) {
                const auto& node = graph[nn];
                if (const auto* sp = std::get_if<cluster_node_t::slice_t>(&node.ptr)) {
                    slice = *sp;
                }
                else if (const auto* wp = std::get_if<cluster_node_t::wire_t>(&node.ptr)) {
                    // Plane indices 0, 1 and 2 go to layers 2, 3 and 4, after the two bounding
                    // layers. The strip and corner columns of the row are not read, as the blob's
                    // edges to its wires decide the shape.
                    strips.widen((*wp)->planeid().index() + 2, (*wp)->index());
                }
            }

            // The key is packed again without a layer, so that it matches known_faces whatever
            // layer the value in column 4 carries.
            auto fit = faces.find(WirePlaneId(kUnknownLayer, faceid.face(), faceid.apa()).ident());
            if (fit == faces.end()) {
                raise<ValueError>(
                    "missing face.  Provide cluster_graph anodes consistent with data");
            }
            if (!fit->second) {
                raise<ValueError>("failed to find face for wpid %d", faceid.ident());
            }
            const RayGrid::Blob shape = strips.shape(fit->second->raygrid(), ident);
            graph[vtx] = cluster_node_t(IBlob::pointer(
                std::make_shared<SimpleBlob>(ident, narrow(brows.at(row, 2)),
                                             narrow(brows.at(row, 3)), shape, slice, fit->second)));
        }
    }

    void fill_cluster(const node_array_set_t& nas, const edge_array_set_t& eas,
                      const anodes_t& anodes, cluster_graph_t& graph) {
        // The rows refer to `nas` and `eas`, and the edge ends to `ar`, so all of them must live
        // until the last step. Vertices are numbered before the edges are made, because the edges
        // use the final descriptors. The object steps then follow the needs of each kind: channels
        // need wires, slice activities and measures need channels, and blobs need slices and
        // wires.
        const auto faces = known_faces(anodes);
        const ArrayRows ar(nas, eas);
        const size_t nvertices = number_vertices(ar);
        add_vertices_and_edges(nvertices, edge_arrays_of(eas, ar), graph);
        make_wires(ar.wrows, graph);
        const auto chid2ich = make_channels(ar.arows, graph);
        make_slices(ar.srows, slice_activities(ar, chid2ich), graph);
        if (ar.mrows) make_measures(*ar.mrows, graph);
        make_blobs(ar.brows, faces, graph);
    }
} // namespace
