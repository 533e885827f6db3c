// The TensorFrame node with its default "dpre", and the FrameTensor node writing what it
// reads: written, read and written again, the tensor sets are the same.
#include "FuzzTensors.h"

#include "VeltraneAux/FrameTensor.h"
#include "VeltraneAux/TensorFrame.h"
#include "VeltraneUtil/Exceptions.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

using namespace Veltrane;

// Reads the decoded set into a frame, writes it, reads that and writes again, then compares the
// two written sets. The input itself is not compared. Only the first read and first write may
// refuse; later exceptions escape.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The nodes are configured once and never deleted, so they serve every input of the process.
    static Aux::TensorFrame* reader = [] {
        spdlog::set_level(spdlog::level::off);
        auto* one = new Aux::TensorFrame;
        one->configure(one->default_configuration());
        return one;
    }();
    static Aux::FrameTensor* writer = [] {
        auto* one = new Aux::FrameTensor;
        one->configure(one->default_configuration());
        return one;
    }();
    auto ts = FuzzTensors::decode(data, size);
    if (!ts) return 0;
    IFrame::pointer frame;
    try {
        (*reader)(ts, frame);
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    if (!frame) return 0;
    ITensorSet::pointer once;
    try {
        (*writer)(frame, once);
    }
    catch (const ValueError&) {
        return 0;
    }
    IFrame::pointer back;
    (*reader)(once, back);
    // A frame may vanish on rereading only if its ident is negative: -1 may give null, 0 must not.
    if (frame->ident() >= 0 && !back) std::abort();
    if (!back) return 0;
    ITensorSet::pointer again;
    (*writer)(back, again);
    if (!FuzzTensors::same_tensors(*once->tensors(), *again->tensors())) std::abort();
    return 0;
}
