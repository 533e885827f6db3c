// The cluster array reader: arrays of any shape and content either read into a graph, or fail
// with the toolkit's exceptions (or the out-of-range error for a missing array); a graph read
// writes back to arrays, and reading those fails no other way.
#include "FuzzClusters.h"

#include "VeltraneUtil/Exceptions.h"

#include <cstdlib>
#include <stdexcept>

using namespace Veltrane;
namespace CA = Veltrane::Aux::ClusterArrays;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CA::node_array_set_t nas;
    CA::edge_array_set_t eas;
    FuzzClusters::decode_arrays(data, size, nas, eas);
    cluster_graph_t graph;
    try {
        CA::to_cluster(nas, eas, FuzzClusters::anodes(), graph);
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    catch (const std::out_of_range&) {
        return 0;
    }
    // What was read writes back, unless a blob lacks a wire plane.
    CA::node_array_set_t nas2;
    CA::edge_array_set_t eas2;
    try {
        CA::to_arrays(graph, nas2, eas2);
    }
    catch (const Veltrane::ValueError&) {
        return 0;
    }
    // Reading again may fail as the first read may (an isolated node beyond the others, no
    // blobs left), but only so.
    try {
        CA::to_cluster(nas2, eas2, FuzzClusters::anodes());
    }
    catch (const Veltrane::Exception&) {
    }
    catch (const std::out_of_range&) {
    }
    return 0;
}
