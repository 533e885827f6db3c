// Dataset and array readers: a dataset read from tensors writes and reads back to the same
// arrays; every tensor is tried as an array.
#include "FuzzTensors.h"

#include "VeltraneAux/TensorDMdataset.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstdlib>
#include <cstring>

using namespace Veltrane;
using namespace Veltrane::Aux::TensorDM;
using FuzzTensors::same_arrays;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto ts = FuzzTensors::decode(data, size);
    if (!ts) return 0;
    for (const auto& ten : *ts->tensors()) {
        try {
            as_array(ten, true);
        }
        catch (const Veltrane::Exception&) {
        }
    }
    for (bool share : {false, true}) {
        PointCloud::Dataset ds;
        try {
            ds = as_dataset(ts, "", share);
        }
        catch (const Veltrane::Exception&) {
            return 0;
        }
        const auto back = as_dataset(as_tensors(ds, "d"), "d", false);
        if (!same_arrays(ds, back)) std::abort();
    }
    return 0;
}
