// Dataset and array readers: a dataset read from tensors writes and reads back to the same
// arrays; every tensor is tried as an array.
#include "FuzzTensors.h"

#include "VeltraneAux/TensorDMdataset.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstdlib>
#include <cstring>

using namespace Veltrane;
using namespace Veltrane::Aux::TensorDM;

namespace {
    bool same_arrays(const PointCloud::Dataset& a, const PointCloud::Dataset& b) {
        if (a.keys() != b.keys()) return false;
        for (const auto& name : a.keys()) {
            const auto& x = *a.get(name);
            const auto& y = *b.get(name);
            if (x.dtype() != y.dtype() || x.shape() != y.shape() ||
                x.size_bytes() != y.size_bytes()) {
                return false;
            }
            if (x.size_bytes() && std::memcmp(x.bytes(), y.bytes(), x.size_bytes()) != 0) {
                return false;
            }
        }
        return true;
    }
} // namespace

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
