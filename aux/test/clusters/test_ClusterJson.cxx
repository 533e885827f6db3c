// Cluster JSON: what jsonify writes, what ClusterLoader rebuilds from it, and how the loader
// refuses malformed JSON.
#include "ClusterChecks.h"
#include "ClusterFixture.h"
#include "ClusterTestHelpers.h"
#include "TestHelpers.h"
#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneAux/ClusterHelpersLoader.h"
#include "VeltraneUtil/Configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace ClusterTest;
using Veltrane::Testing::message_of;
using Veltrane::Testing::parse_json;

namespace {

    // Edges are kept as (smaller, larger) vertex pairs, so two graphs compare equal whichever way
    // round an edge was stored. Order and repeats are lost too; the test of edge order further
    // down compares lists instead.
    std::set<std::pair<size_t, size_t>> edge_set(const cluster_graph_t& graph) {
        std::set<std::pair<size_t, size_t>> ret;
        // minmax returns references to the two temporaries, which live until the end of this
        // statement. The pair has to be copied into the set here; keeping it in an auto variable
        // would leave it dangling.
        for (auto edge : boost::make_iterator_range(boost::edges(graph)))
            ret.insert(std::minmax(boost::source(edge, graph), boost::target(edge, graph)));
        return ret;
    }

    // Gives the idents of the neighbours with one type code, sorted so that the order of the edges
    // does not matter. It supplies the expected side when a loaded channel's wires or a measure's
    // channels are checked against the graph's edges.
    std::vector<int> neighbour_idents(const cluster_graph_t& graph, size_t vtx, char code) {
        std::vector<int> ret;
        for (auto nn : boost::make_iterator_range(boost::adjacent_vertices(vtx, graph))) {
            if (graph[nn].code() == code) ret.push_back(graph[nn].ident());
        }
        std::sort(ret.begin(), ret.end());
        return ret;
    }

    // The counterpart of neighbour_idents for a list of objects. Both results are sorted vectors,
    // so they compare directly and a repeated ident would show. The entries must not be null,
    // since they are dereferenced.
    template <typename T> std::vector<int> sorted_idents(const std::vector<T>& objs) {
        std::vector<int> ret;
        for (const auto& obj : objs)
            ret.push_back(obj->ident());
        std::sort(ret.begin(), ret.end());
        return ret;
    }

    /// Expect got, loaded from the JSON of want (a graph without empty vertices), to hold
    /// at each vertex the object of want as the JSON keeps it: a channel with the wires of
    /// its wire neighbours, a slice of a frameless slice on frame 0. Blob shapes come back
    /// whole when each strip's end wires are nodes of the graph.
    void expect_json_roundtrip(const cluster_graph_t& want, const cluster_graph_t& got) {
        // The loop below indexes both graphs with the same vertex number, so a difference in size
        // must end the check here. A failed ASSERT returns from this function only, and the
        // calling test goes on.
        ASSERT_EQ(boost::num_vertices(got), boost::num_vertices(want));
        EXPECT_EQ(edge_set(got), edge_set(want));
        for (size_t vtx = 0; vtx < boost::num_vertices(want); ++vtx) {
            SCOPED_TRACE("vertex " + std::to_string(vtx));
            const auto &a = want[vtx], &b = got[vtx];
            // The cases below choose the variant member by the code of the wanted node and then
            // read it from both nodes. With differing codes std::get would throw, hence an ASSERT.
            ASSERT_EQ(a.code(), b.code());
            EXPECT_EQ(a.ident(), b.ident());
            switch (a.code()) {
            case 'c': {
                const auto& ch = std::get<cluster_node_t::channel_t>(b.ptr);
                EXPECT_EQ(std::get<cluster_node_t::channel_t>(a.ptr)->index(), ch->index());
                // The expected wires come from the edges of the wanted graph, not from its channel
                // object, because the JSON of a channel carries no wire list.
                EXPECT_EQ(sorted_idents(ch->wires()), neighbour_idents(want, vtx, 'w'));
                break;
            }
            case 'w':
            case 'm':
                Veltrane::Testing::expect_same_node(a, b, vtx);
                if (a.code() == 'm') {
                    // The channels of a measure are likewise absent from its JSON data, so they
                    // too are checked against the neighbours in the graph.
                    EXPECT_EQ(sorted_idents(std::get<cluster_node_t::meas_t>(b.ptr)->channels()),
                              neighbour_idents(want, vtx, 'c'));
                }
                break;
            case 's': {
                const auto& sa = std::get<cluster_node_t::slice_t>(a.ptr);
                const auto& sb = std::get<cluster_node_t::slice_t>(b.ptr);
                EXPECT_EQ(sa->start(), sb->start());
                EXPECT_EQ(sa->span(), sb->span());
                // The frame's ident is read on the next line, so a null frame must stop the check
                // first.
                ASSERT_TRUE(sb->frame());
                EXPECT_EQ(sa->frame() ? sa->frame()->ident() : 0, sb->frame()->ident());
                EXPECT_EQ(Veltrane::Testing::detail::activity_of(*sa),
                          Veltrane::Testing::detail::activity_of(*sb));
                break;
            }
            case 'b': {
                const auto& ba = std::get<cluster_node_t::blob_t>(a.ptr);
                const auto& bb = std::get<cluster_node_t::blob_t>(b.ptr);
                EXPECT_EQ(ba->value(), bb->value());
                EXPECT_EQ(ba->uncertainty(), bb->uncertainty());
                // Faces are compared as pointers, so the loader must have been built from the same
                // anodes as the wanted cluster.
                EXPECT_EQ(ba->face(), bb->face());
                ASSERT_TRUE(bb->slice());
                // The wanted blob's slice is dereferenced without a check, so this helper takes
                // only clusters whose blobs all have a slice.
                EXPECT_EQ(ba->slice()->ident(), bb->slice()->ident());
                EXPECT_EQ(ba->shape().strips(), bb->shape().strips());
                EXPECT_TRUE(Veltrane::Testing::detail::same_corners(ba->shape().corners(),
                                                                    bb->shape().corners()));
                break;
            }
            default:
                break;
            }
        }
    }

} // namespace

// ---- jsonify ---------------------------------------------------------------------------

TEST(ClusterJsonify, EmptyGraph) {
    EXPECT_EQ(jsonify(cluster_graph_t()), parse_json(R"({"nodes": [], "edges": []})"));
}

TEST(ClusterJsonify, ChannelAndWireWithAnEdgeAndAGap) {
    cluster_graph_t graph;
    auto wire = make_wire(kVlayer, 2014, 14, 20, 1);
    auto chan = std::make_shared<SimpleChannel>(20, 3, IWire::vector{wire});
    // This vertex takes number 0 but gives no node in the JSON. The node idents are vertex
    // numbers, so the output starts at 1 and is not renumbered to close the gap.
    boost::add_vertex(graph); // holds no object
    boost::add_vertex(cluster_node_t(IChannel::pointer(chan)), graph);
    boost::add_vertex(cluster_node_t(wire), graph);
    boost::add_edge(1, 2, graph);
    const auto vpid = WirePlaneId(kVlayer, 0, 0).ident();
    // The edge names its ends by node ident, 1 and 2, and not by position in the array, where the
    // same nodes stand at 0 and 1.
    const auto want = parse_json(R"({"nodes": [
        {"ident": 1, "type": "c", "data": {"ident": 20, "index": 3, "wpid": )" +
                                 std::to_string(vpid) + R"(}},
        {"ident": 2, "type": "w", "data": {"ident": 2014, "index": 14, "wpid": )" +
                                 std::to_string(vpid) + R"(, "chid": 20, "seg": 1,
                                           "tail": [0.0, 14.0, 0.0], "head": [0.0, 14.0, 100.0]}}],
        "edges": [{"tail": 1, "head": 2}]})");
    EXPECT_EQ(jsonify(graph), want);
}

TEST(ClusterJsonify, BlobSliceAndMeasure) {
    HandCluster hc;
    const auto jgraph = jsonify(hc.graph);
    // Every vertex of the hand cluster gives a node, so array positions equal vertex numbers. The
    // fixed positions 13, 10 and 15 below depend on this.
    ASSERT_EQ(jgraph["nodes"].size(), boost::num_vertices(hc.graph));
    const auto& jb = jgraph["nodes"][13];
    ASSERT_EQ(jb["type"].asString(), "b");
    EXPECT_EQ(jb["data"]["ident"].asInt(), 1);
    EXPECT_EQ(jb["data"]["sliceid"].asInt(), 1);
    EXPECT_EQ(jb["data"]["faceid"].asInt(), hc.face->planeid().ident());
    // The negative uncertainty is written with its sign; jsonify does not take the magnitude.
    EXPECT_DOUBLE_EQ(jb["data"]["unc"].asDouble(), -1.5);
    // Layers 0 to 4: the three wire-plane strips.
    EXPECT_EQ(jb["data"]["bounds"], parse_json(R"([{"beg": 13, "end": 18}, {"beg": 14, "end": 15},
                             {"beg": 10, "end": 11}])"));
    const auto& blob = std::get<cluster_node_t::blob_t>(hc.graph[13].ptr);
    const auto& corners = jb["data"]["corners"];
    ASSERT_EQ(corners.size(), blob->shape().corners().size());
    ASSERT_GE(corners.size(), 3u);
    // A corner is stored as a crossing of two strip edges, which the ray grid turns into a point.
    // The JSON keeps the y and z of that point but puts the slice's start in place of x, so a
    // corner can be written only when both face and slice are known.
    for (Json::ArrayIndex ind = 0; ind < corners.size(); ++ind) {
        const auto& corner = blob->shape().corners()[ind];
        const Point pt = hc.face->raygrid().ray_crossing(corner.first, corner.second);
        EXPECT_EQ(corners[ind][0], jb["data"]["start"]);
        EXPECT_DOUBLE_EQ(corners[ind][1].asDouble(), pt.y());
        EXPECT_DOUBLE_EQ(corners[ind][2].asDouble(), pt.z());
    }
    const auto& js = jgraph["nodes"][10]["data"];
    EXPECT_EQ(js["frameid"].asInt(), 7);
    EXPECT_EQ(js["signal"].size(), 4u);
    // Vertex 15 is a measure. Its data is compared as a whole, so an extra or a missing key would
    // fail too.
    const auto& jm = jgraph["nodes"][15];
    EXPECT_EQ(jm["type"].asString(), "m");
    EXPECT_EQ(jm["data"], parse_json(R"({"ident": 5, "val": 3.0, "unc": -0.5, "wpid": )" +
                                     std::to_string(WirePlaneId(kUlayer, 0, 0).ident()) + "}"));
}

TEST(ClusterJsonify, MissingFaceSliceOrFrameIsNull) {
    cluster_graph_t graph;
    HandCluster hc;
    const auto shape = shape_of(*hc.face, {13, 18}, {14, 15}, {10, 11});
    auto slice = std::make_shared<SimpleSlice>(nullptr, 4, 10.0, 5.0);
    // Without a face there is no ray grid to place corners with, so they are null. The bounds are
    // plain strip numbers and are still written.
    boost::add_vertex(cluster_node_t(IBlob::pointer(
                          std::make_shared<SimpleBlob>(1, 1.0f, 0.0f, shape, slice, nullptr))),
                      graph);
    // Without a slice the start is unknown, and since it is the first coordinate of a corner, the
    // corners are null as well. The face ident does not depend on the slice and stays.
    boost::add_vertex(cluster_node_t(IBlob::pointer(
                          std::make_shared<SimpleBlob>(2, 1.0f, 0.0f, shape, nullptr, hc.face))),
                      graph);
    boost::add_vertex(cluster_node_t(ISlice::pointer(slice)), graph);
    // This node holds a null blob pointer, which still has a type. It is written as type b with
    // null data, unlike a vertex that holds no object, which is left out.
    boost::add_vertex(cluster_node_t(IBlob::pointer()), graph);
    const auto nodes = jsonify(graph)["nodes"];
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_TRUE(nodes[0]["data"]["faceid"].isNull());
    EXPECT_TRUE(nodes[0]["data"]["corners"].isNull());
    EXPECT_EQ(nodes[0]["data"]["sliceid"].asInt(), 4);
    EXPECT_EQ(nodes[0]["data"]["bounds"].size(), 3u);
    for (const char* key : {"sliceid", "start", "span", "corners"})
        EXPECT_TRUE(nodes[1]["data"][key].isNull()) << key;
    EXPECT_EQ(nodes[1]["data"]["faceid"].asInt(), hc.face->planeid().ident());
    EXPECT_TRUE(nodes[2]["data"]["frameid"].isNull());
    EXPECT_TRUE(nodes[3]["data"].isNull());
    EXPECT_EQ(nodes[3]["type"].asString(), "b");
}

// ---- jsonify -> load -------------------------------------------------------------------

TEST(ClusterJsonRoundTrip, HandCluster) {
    HandCluster hc;
    // The loader gets the cluster's own anodes so that face idents in the JSON resolve to the very
    // face objects the blobs already point to.
    const ClusterLoader loader(hc.anodes);
    expect_json_roundtrip(hc.graph, loader.load(jsonify(hc.graph)));
}

TEST(ClusterJsonRoundTrip, ToyClustersOnBothDetectors) {
    for (const char* detector : {"toy-small", "toy-large"}) {
        SCOPED_TRACE(detector);
        const auto anodes = Veltrane::Testing::toy_anodes(detector);
        // Six tracks over six slices give a graph with more varied blobs than the hand cluster
        // while keeping the run short.
        Veltrane::Testing::ToyClusterOptions opts;
        opts.ntracks = 6;
        opts.nslices = 6;
        const auto cluster = Veltrane::Testing::make_toy_cluster(anodes.at(0), opts);
        const ClusterLoader loader(anodes);
        // Through the text, as a file carries it.
        const auto text = Veltrane::dump_json(jsonify(cluster->graph()));
        const auto loaded = loader.load(parse_json(text));
        expect_json_roundtrip(cluster->graph(), loaded);
        // The known frame is used as is.
        const auto frame = Veltrane::Aux::find_frame(cluster->graph());
        const auto again = loader.load(parse_json(text), {nullptr, frame});
        EXPECT_EQ(Veltrane::Aux::find_frame(again), frame);
    }
}

// ---- load ------------------------------------------------------------------------------

namespace {

    /// One face of anode 0 (face ident 0), wires of the u plane at the given indices joined
    /// to one blob of slice 3, and the node text of a slice of frame 9 and one of frame 9.
    std::string blob_json(std::initializer_list<int> uwires, int sliceid = 3) {
        // The fixed nodes become vertices 0 to 3: the blob, slices 3 and 4, and channel 55. The
        // tests below read them by these numbers. Channel 77 appears in the signal but has no
        // node, on purpose.
        std::string nodes = R"({"ident": 100, "type": "b", "data": {"ident": 1, "val": 2,
            "unc": -1, "faceid": 0, "sliceid": )" +
                            std::to_string(sliceid) + R"(}},
            {"ident": 101, "type": "s", "data": {"ident": 3, "frameid": 9, "start": 10,
             "span": 5, "signal": [{"ident": 55, "val": 4, "unc": -2},
                                   {"ident": 77, "val": 1, "unc": 1}]}},
            {"ident": 102, "type": "s", "data": {"ident": 4, "frameid": 9}},
            {"ident": 103, "type": "c", "data": {"ident": 55, "index": 2}})";
        // The edge always joins the blob to slice 3, whatever sliceid says, so a test can make the
        // two disagree.
        std::string edges = R"({"tail": 100, "head": 101})";
        // Wire idents start above those of the fixed nodes, because a repeated node ident is
        // rejected by the loader.
        int ident = 200;
        // A wire's node and its edge must use the same ident, so it is raised once, after the edge
        // is written. For {4, 7, 5} the wires are 200, 201 and 202, and they become vertices 4 to
        // 6.
        for (int index : uwires) {
            nodes += ", {\"ident\": " + std::to_string(ident) +
                     ", \"type\": \"w\", \"data\": {\"index\": " + std::to_string(index) +
                     ", \"wpid\": " + std::to_string(WirePlaneId(kUlayer, 0, 0).ident()) + "}}";
            edges += ", {\"tail\": 100, \"head\": " + std::to_string(ident++) + "}";
        }
        return R"({"nodes": [)" + nodes + R"(], "edges": [)" + edges + "]}";
    }

} // namespace

TEST(ClusterLoader, BlobShapeFramesAndActivity) {
    HandCluster hc;
    const ClusterLoader loader(hc.anodes);
    // The wire indices 4, 7 and 5 are out of order and skip 6. The strip runs from the smallest to
    // one past the largest, [4, 8), so the skipped wire is covered as well.
    const auto graph = loader.load(parse_json(blob_json({4, 7, 5})));
    ASSERT_EQ(boost::num_vertices(graph), 7u);
    const auto& blob = std::get<cluster_node_t::blob_t>(graph[0].ptr);
    EXPECT_EQ(blob->shape().strips(), (RayGrid::strips_t{{0, {0, 1}}, {1, {0, 1}}, {2, {4, 8}}}));
    EXPECT_EQ(blob->face(), hc.face);
    // A blob keeps the sign of its uncertainty, whereas a slice's activity below turns -2 into 2.
    EXPECT_EQ(blob->uncertainty(), -1.0f);
    const auto& s3 = std::get<cluster_node_t::slice_t>(graph[1].ptr);
    const auto& s4 = std::get<cluster_node_t::slice_t>(graph[2].ptr);
    EXPECT_EQ(blob->slice(), s3);
    // Both slices share one frame made for frame 9.
    ASSERT_TRUE(s3->frame());
    EXPECT_EQ(s3->frame(), s4->frame());
    EXPECT_EQ(s3->frame()->ident(), 9);
    // A frame that is named but not supplied is made with time 0 and tick 500.
    EXPECT_EQ(s3->frame()->time(), 0.0);
    EXPECT_EQ(s3->frame()->tick(), 500.0);
    // The uncertainty by magnitude; channel 77 is not a node and is dropped.
    const auto act = s3->activity();
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(act.begin()->first->ident(), 55);
    EXPECT_EQ(act.begin()->second, ISlice::value_t(4, 2));

    // A known frame 9 is used as is; a blob naming no slice keeps a null one.
    auto frame = std::make_shared<SimpleFrame>(9, 1.0, 250.0);
    // Slice ident 8 matches neither slice 3 nor slice 4. The blob still has an edge to slice 3, so
    // the null slice shows that the loader follows sliceid and not the edge.
    const auto other = loader.load(parse_json(blob_json({4}, 8)), {frame});
    EXPECT_EQ(std::get<cluster_node_t::slice_t>(other[1].ptr)->frame(), frame);
    EXPECT_FALSE(std::get<cluster_node_t::blob_t>(other[0].ptr)->slice());
    // Without wires, no strips at all.
    const auto bare = loader.load(parse_json(blob_json({})));
    EXPECT_TRUE(std::get<cluster_node_t::blob_t>(bare[0].ptr)->shape().strips().empty());
}

TEST(ClusterLoader, OtherTypesStayEmptyAndNullDocumentIsEmpty) {
    HandCluster hc;
    const ClusterLoader loader(hc.anodes);
    // A node without a known type still takes up a vertex, so the later nodes keep their positions
    // and edges can name it. The edge from ident 8 to ident 5 joins vertices 3 and 0. A channel
    // without data is accepted.
    const auto graph =
        loader.load(parse_json(R"({"nodes": [{"ident": 5}, {"ident": 6, "type": ""}, {"ident": 7,
                       "type": "x"}, {"ident": 8, "type": "c"}], "edges": [{"tail": 8,
                       "head": 5}]})"));
    ASSERT_EQ(boost::num_vertices(graph), 4u);
    for (size_t vtx = 0; vtx < 3; ++vtx)
        EXPECT_EQ(graph[vtx].code(), 0);
    EXPECT_EQ(graph[3].code(), 'c');
    EXPECT_EQ(boost::num_edges(graph), 1u);
    // A null document gives an empty graph, while a document of another wrong kind, such as an
    // array, is rejected in the cases further down.
    EXPECT_EQ(boost::num_vertices(loader.load(Configuration())), 0u);
    EXPECT_EQ(loader.face(WirePlaneId(kVlayer, 0, 0)), hc.face);
    // There is no face 1 on this anode, and the lookup answers with null instead of throwing.
    EXPECT_FALSE(loader.face(WirePlaneId(kUnknownLayer, 1, 0)));
}

TEST(ClusterLoader, EdgesAsAddEdgeMakesThem) {
    // Repeats in both orientations, self-loops and a vertex of several edges: the edge list
    // and every vertex's out-edges as add_edge in JSON order gives them.
    HandCluster hc;
    const ClusterLoader loader(hc.anodes);
    // Of the ten pairs four repeat an earlier one: (10, 12), (13, 10), the second (11, 11) and
    // (10, 11). That leaves the 6 edges expected below.
    const std::pair<int, int> pairs[] = {{12, 10}, {11, 11}, {10, 13}, {10, 12}, {13, 10},
                                         {11, 10}, {11, 11}, {13, 13}, {10, 11}, {12, 13}};
    std::string nodes, edges;
    for (int ident = 10; ident < 14; ++ident)
        nodes +=
            std::string(nodes.empty() ? "" : ", ") + "{\"ident\": " + std::to_string(ident) + "}";
    for (const auto& [tail, head] : pairs) {
        edges += std::string(edges.empty() ? "" : ", ") + "{\"tail\": " + std::to_string(tail) +
                 ", \"head\": " + std::to_string(head) + "}";
    }
    const auto got =
        loader.load(parse_json(R"({"nodes": [)" + nodes + R"(], "edges": [)" + edges + "]}"));
    // The reference graph is filled by add_edge itself. Node idents start at 10, so subtracting 10
    // gives the vertex number.
    cluster_graph_t want(4);
    for (const auto& [tail, head] : pairs)
        boost::add_edge(size_t(tail - 10), size_t(head - 10), want);
    // Source and target are kept as stored and in the order they are visited, so this comparison
    // is stricter than edge_set: both orientation and order have to match.
    auto ends = [](const cluster_graph_t& graph, auto range) {
        std::vector<std::pair<size_t, size_t>> ret;
        for (auto edge : boost::make_iterator_range(range))
            ret.emplace_back(boost::source(edge, graph), boost::target(edge, graph));
        return ret;
    };
    EXPECT_EQ(ends(got, boost::edges(got)), ends(want, boost::edges(want)));
    EXPECT_EQ(boost::num_edges(got), 6u);
    // The out-edges are compared for each vertex as well, since their order is kept apart from
    // that of the graph's edge list and could differ while that list agrees.
    for (size_t vtx = 0; vtx < 4; ++vtx)
        EXPECT_EQ(ends(got, boost::out_edges(vtx, got)), ends(want, boost::out_edges(vtx, want)));
}

namespace {

    // One malformed document and the full text of the error it must cause. The name becomes part
    // of the test's name.
    struct BadJson {
        const char* name;
        std::string text;
        std::string message;
    };

    // GoogleTest prints the parameter of a parameterised test through this operator; without it,
    // it would print the bytes of the struct.
    std::ostream& operator<<(std::ostream& os, const BadJson& c) { return os << c.name; }

    class ClusterLoaderRejects : public ::testing::TestWithParam<BadJson> {};

    // The data argument is pasted in as raw JSON, so it may be of any kind, an array for example.
    // The node is always the first one, which is why the messages say node 0.
    std::string one_node(const std::string& type, const std::string& data) {
        return R"({"nodes": [{"ident": 0, "type": ")" + type + R"(", "data": )" + data + "}]}";
    }

    // Several cases sit on a numeric limit. Ident 4294967296 is 2^32, too large for a 32-bit
    // integer. Wire index 50 makes the strip [50, 51), beyond the face's limit of 28. Index
    // 2147483647 is the largest int, so the strip's end at index + 1 would overflow and the index
    // has to be refused before that sum. The value 1e300 is a valid double but exceeds the largest
    // float, about 3.4e38.
    const BadJson bad_json_cases[] = {
        {"top_array", "[]", "cluster JSON is not an object: []"},
        {"nodes_object", R"({"nodes": {}})", "cluster JSON \"nodes\" is not an array: {}"},
        {"edges_number", R"({"edges": 3})", "cluster JSON \"edges\" is not an array: 3"},
        {"node_number", R"({"nodes": [3]})", "cluster JSON node 0 is not an object: 3"},
        {"ident_array", R"({"nodes": [{"ident": [1]}]})",
         "cluster JSON node 0: \"ident\" is not an integer: [1]"},
        {"ident_fraction", R"({"nodes": [{"ident": 1.5}]})",
         "cluster JSON node 0: \"ident\" is not an integer: 1.5"},
        {"ident_too_large", R"({"nodes": [{"ident": 4294967296}]})",
         "cluster JSON node 0: \"ident\" is not an integer: 4294967296"},
        {"ident_twice", R"({"nodes": [{"ident": 1}, {"ident": 1}]})",
         "cluster JSON node 1: duplicate \"ident\" 1"},
        {"type_number", R"({"nodes": [{"ident": 1, "type": 5}]})",
         "cluster JSON node 0: \"type\" is not a string: 5"},
        {"data_array", one_node("c", "[1]"), "cluster JSON node 0: \"data\" is not an object: [1]"},
        {"wire_tail_short", one_node("w", R"({"tail": [1, 2]})"),
         "cluster JSON node 0: \"tail\" is not three numbers: [1,2]"},
        {"wire_head_string", one_node("w", R"({"head": [1, "2", 3]})"),
         "cluster JSON node 0: \"head\" is not three numbers: [1,\"2\",3]"},
        {"wire_wpid_string", one_node("w", R"({"wpid": "u"})"),
         "cluster JSON node 0: \"wpid\" is not an integer: \"u\""},
        {"blob_unknown_face", one_node("b", R"({"faceid": 16})"), "unknown face ident"},
        {"blob_faceid_string", one_node("b", R"({"faceid": "0"})"),
         "cluster JSON node 0: \"faceid\" is not an integer: \"0\""},
        {"blob_wire_outside_face",
         R"({"nodes": [{"ident": 0, "type": "b", "data": {}}, {"ident": 1, "type": "w",
             "data": {"index": 50, "wpid": 1}}], "edges": [{"tail": 0, "head": 1}]})",
         "cluster JSON node 0: blob shape: blob strip of layer 2 has bounds [50, 51) outside "
         "[0, 28]"},
        {"blob_wire_index_max",
         R"({"nodes": [{"ident": 0, "type": "b", "data": {}}, {"ident": 1, "type": "w",
             "data": {"index": 2147483647, "wpid": 1}}], "edges": [{"tail": 0, "head": 1}]})",
         "cluster JSON node 0: wire index 2147483647 of the blob's wire at vertex 1 is out of "
         "range"},
        {"edge_array", R"({"nodes": [{"ident": 0}], "edges": [[0, 0]]})",
         "cluster JSON edge 0 is not an object: [0,0]"},
        {"edge_unknown_head", R"({"nodes": [{"ident": 0}], "edges": [{"tail": 0, "head": 5}]})",
         "cluster JSON edge 0: \"head\" names no node: 5"},
        {"edge_tail_string", R"({"nodes": [{"ident": 0}], "edges": [{"tail": "0", "head": 0}]})",
         "cluster JSON edge 0: \"tail\" is not an integer: \"0\""},
        {"signal_object", one_node("s", R"({"signal": {}})"),
         "cluster JSON node 0: \"signal\" is not an array: {}"},
        {"signal_entry_number", one_node("s", R"({"signal": [1]})"),
         "cluster JSON node 0: \"signal\" entry 0 is not an object: 1"},
        {"signal_val_string", one_node("s", R"({"signal": [{"ident": 1, "val": "x"}]})"),
         "cluster JSON node 0: \"signal\" entry 0: \"val\" is not a number: \"x\""},
        {"slice_start_string", one_node("s", R"({"start": "0"})"),
         "cluster JSON node 0: \"start\" is not a number: \"0\""},
        {"measure_val_beyond_float", one_node("m", R"({"val": 1e300})"),
         "cluster JSON node 0: \"val\" is not a single-precision number: 1.0000000000000001e+300"},
        {"blob_wire_without_plane",
         R"({"nodes": [{"ident": 0, "type": "b", "data": {}}, {"ident": 1, "type": "w",
             "data": {"wpid": 0}}], "edges": [{"tail": 0, "head": 1}]})",
         "cluster JSON node 0: the blob's wire at vertex 1 has no wire plane (wpid 0)"},
        {"channel_index_bool", one_node("c", R"({"index": true})"),
         "cluster JSON node 0: \"index\" is not an integer: true"},
    };

} // namespace

TEST_P(ClusterLoaderRejects, WithItsMessage) {
    HandCluster hc;
    const ClusterLoader loader(hc.anodes);
    const auto& c = GetParam();
    // The text is parsed outside the lambda, so that an error from the parser cannot pass for one
    // from the loader.
    const auto jgraph = parse_json(c.text);
    EXPECT_EQ(message_of<ValueError>([&] { loader.load(jgraph); }), c.message);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, which binds the name of any case added to the table.
INSTANTIATE_TEST_SUITE_P(Malformed, ClusterLoaderRejects, ::testing::ValuesIn(bad_json_cases),
                         [](const auto& info) { return std::string(info.param.name); });
