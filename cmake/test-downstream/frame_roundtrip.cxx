// A frame written as sparse frame tensors and read back must be the same frame.
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/TensorDMframe.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // Builds a small frame, turns it into sparse tensors and back, and compares the two frames
    // field by field. Differences are counted rather than ending the run, so one run reports them
    // all, and any of them makes the exit status a failure.
    int failures = 0;

    void check(bool ok, const std::string& what) {
        if (!ok) {
            std::cerr << "frame_roundtrip: " << what << " differs\n";
            ++failures;
        }
    }

    std::shared_ptr<SimpleFrame> make_frame() {
        ITrace::vector traces;
        for (int ch = 0; ch < 4; ++ch) {
            ITrace::ChargeSequence q;
            // Lengths, start bins and channels all differ between traces, so swapped or padded
            // traces show up: ch = 2 gives channel 102, start bin 5 and seven charges from 10.0 to
            // 13.0. Multiples of 0.5 are exact in float, which allows comparison with ==.
            for (int i = 0; i < 5 + ch; ++i)
                q.push_back(0.5f * float(ch * 10 + i));
            traces.push_back(std::make_shared<SimpleTrace>(100 + ch, 3 + ch, q));
        }
        auto frame = std::make_shared<SimpleFrame>(7, 1.5, traces, 0.5);
        frame->tag_frame("raw");
        // The tag refers to traces by position in the frame, not by channel number, with one
        // summary value per index.
        frame->tag_traces("odd", {1, 3}, {1.0, 3.0});
        return frame;
    }

} // namespace

int main() {
    const auto frame = make_frame();
    {
        const auto tens =
            TensorDM::as_tensors(frame, "frames/7", TensorDM::FrameTensorMode::sparse);
        const auto back = TensorDM::as_frame(tens, "frames/7");
        const std::string m = "sparse";
        // Must return at once, since the checks below dereference the frame.
        if (!back) {
            std::cerr << "frame_roundtrip: no frame back (" << m << ")\n";
            return EXIT_FAILURE;
        }
        check(back->ident() == frame->ident() && back->time() == frame->time() &&
                  back->tick() == frame->tick(),
              m + " ident, time or tick");
        check(back->frame_tags() == frame->frame_tags(), m + " frame tags");
        check(back->tagged_traces("odd") == frame->tagged_traces("odd"), m + " tagged traces");
        check(back->trace_summary("odd") == frame->trace_summary("odd"), m + " summary");
        const auto& want = *frame->traces();
        const auto& got = *back->traces();
        check(got.size() == want.size(), m + " trace count");
        // Bounded by both sizes, so a wrong trace count is reported above without reading past the
        // shorter list.
        for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
            check(got[i]->channel() == want[i]->channel() && got[i]->tbin() == want[i]->tbin() &&
                      got[i]->charge() == want[i]->charge(),
                  m + " trace " + std::to_string(i));
        }
    }
    if (failures) return EXIT_FAILURE;
    std::cout << "frame_roundtrip: ok\n";
    return EXIT_SUCCESS;
}
