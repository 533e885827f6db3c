// The cluster tensor reader, two ways. Tensors of any type, shape, bytes and metadata decoded
// from the bytes either read into a cluster or fail with the toolkit's exceptions (or the
// out-of-range error for a missing array); a cluster read that writes to tensors reads back
// equal. And a cluster grown from the same bytes (ClusterShapes.h: channels active in no
// slice, empty vertices, blobs, measures) that the writer takes reads back equal.
#include "ClusterCompare.h"
#include "ClusterShapes.h"
#include "FuzzClusters.h"

#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneAux/TensorDMcluster.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    void fail(const char* what, const std::string& detail) {
        std::fprintf(stderr, "fuzz_ClusterTensors: %s: %s\n", what, detail.c_str());
        std::abort();
    }

    /// Write a cluster as tensors, read them back and compare, when the array form can give
    /// it back.
    void round_trip(const ICluster::pointer& cluster, bool every_edge) {
        if (!FuzzClusters::reads_back_whole(cluster->graph())) return;
        const ITensor::vector tens = TensorDM::as_tensors(cluster, "clusters/7");
        ICluster::pointer back;
        try {
            back = TensorDM::as_cluster(tens, FuzzClusters::anodes(), "clusters/7");
        }
        catch (const std::exception& err) {
            fail("written cluster does not read back", error_message(err));
        }
        if (!back || back->ident() != cluster->ident()) fail("cluster ident", "differs");
        const std::string diff =
            Testing::roundtrip_difference(cluster->graph(), back->graph(), every_edge, false);
        if (!diff.empty()) fail("cluster read back differs", diff);
    }

    void read_tensors(const uint8_t* data, size_t size) {
        const auto tens = FuzzClusters::decode_tensors(data, size);
        if (tens.empty()) return;
        ICluster::pointer cluster;
        try {
            cluster = TensorDM::as_cluster(tens, FuzzClusters::anodes(), "");
        }
        catch (const Veltrane::Exception&) {
            return;
        }
        catch (const std::out_of_range&) {
            return;
        }
        // The reader's channels keep their original wire and measure edges, which the
        // array form writes anew: compare the other edges.
        round_trip(cluster, false);
    }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    read_tensors(data, size);
    Testing::ShapeBytes bytes(data, size);
    const auto face = FuzzClusters::anodes()[0]->faces()[0];
    const auto graph = Testing::ShapedCluster(face).grow(bytes, 32, 300);
    round_trip(std::make_shared<SimpleCluster>(graph, int(size)), true);
    return 0;
}
