// The cluster tensor reader: tensors of any type, shape, bytes and metadata either read into a
// cluster or fail with the toolkit's exceptions (or the out-of-range error for a missing
// array); a cluster read writes to tensors that read back with its identifier or fail the same
// ways.
#include "FuzzClusters.h"

#include "VeltraneAux/TensorDMcluster.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstdlib>
#include <stdexcept>

using namespace Veltrane;
using namespace Veltrane::Aux;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto tens = FuzzClusters::decode_tensors(data, size);
    if (tens.empty()) return 0;
    ICluster::pointer cluster;
    try {
        cluster = TensorDM::as_cluster(tens, FuzzClusters::anodes(), "");
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    catch (const std::out_of_range&) {
        return 0;
    }
    catch (const Json::LogicError&) {
        // The tensor index's own error for a "datapath" or "datatype" that is no string.
        return 0;
    }
    ITensor::vector back;
    try {
        back = TensorDM::as_tensors(cluster, "c");
    }
    catch (const Veltrane::ValueError&) {
        return 0;
    }
    try {
        const auto again = TensorDM::as_cluster(back, FuzzClusters::anodes(), "c");
        if (again->ident() != cluster->ident()) std::abort();
    }
    catch (const Veltrane::Exception&) {
    }
    catch (const std::out_of_range&) {
    }
    return 0;
}
