// Frame reader of every layout: what reads back writes again, in each layout, to tensors that
// read back and write once more to the same tensors.
#include "FuzzTensors.h"

#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstdlib>

using namespace Veltrane;
using namespace Veltrane::Aux::TensorDM;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto ts = FuzzTensors::decode(data, size);
    if (!ts) return 0;
    IFrame::pointer frame;
    try {
        frame = as_frame(*ts->tensors(), "");
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    for (FrameTensorMode mode : {sparse, tagged, unified}) {
        ITensor::vector once;
        try {
            once = as_tensors(frame, "f", mode);
        }
        catch (const ValueError&) {
            continue; // a frame the layout cannot hold, refused before writing
        }
        const auto again = as_tensors(as_frame(once, "f"), "f", mode);
        if (!FuzzTensors::same_tensors(once, again)) std::abort();
    }
    return 0;
}
