// The cluster array reader, two ways. Arrays of any shape and content decoded from the bytes
// either read into a graph or fail with the toolkit's exceptions (or the out-of-range error
// for a missing array); a graph read that writes back reads back equal. And a cluster graph
// grown from the same bytes (ClusterShapes.h: channels active in no slice, empty vertices,
// blobs, measures) that the writer takes reads back equal.
#include "ClusterCompare.h"
#include "ClusterShapes.h"
#include "FuzzClusters.h"

#include "VeltraneUtil/Exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace Veltrane;
namespace CA = Veltrane::Aux::ClusterArrays;

namespace {

    void fail(const char* what, const std::string& detail) {
        std::fprintf(stderr, "fuzz_ClusterArrays: %s: %s\n", what, detail.c_str());
        std::abort();
    }

    /// Write a graph, read it back and compare, when the array form can give it back.
    void round_trip(const cluster_graph_t& graph, bool every_edge) {
        if (!FuzzClusters::reads_back_whole(graph)) return;
        CA::node_array_set_t nas;
        CA::edge_array_set_t eas;
        CA::to_arrays(graph, nas, eas);
        cluster_graph_t back;
        try {
            CA::to_cluster(nas, eas, FuzzClusters::anodes(), back);
        }
        catch (const std::exception& err) {
            fail("written graph does not read back", error_message(err));
        }
        const std::string diff = Testing::roundtrip_difference(graph, back, every_edge, false);
        if (!diff.empty()) fail("graph read back differs", diff);
    }

    void read_arrays(const uint8_t* data, size_t size) {
        CA::node_array_set_t nas;
        CA::edge_array_set_t eas;
        FuzzClusters::decode_arrays(data, size, nas, eas);
        cluster_graph_t graph;
        try {
            CA::to_cluster(nas, eas, FuzzClusters::anodes(), graph);
        }
        catch (const Veltrane::Exception&) {
            return;
        }
        catch (const std::out_of_range&) {
            return;
        }
        // The reader's channels keep their original wire and measure edges, which the
        // array form writes anew: compare the other edges.
        round_trip(graph, false);
    }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    read_arrays(data, size);
    Testing::ShapeBytes bytes(data, size);
    const auto face = FuzzClusters::anodes()[0]->faces()[0];
    round_trip(Testing::ShapedCluster(face).grow(bytes, 32, 300), true);
    return 0;
}
