/*
 * Gives the frames of a stream new idents that count up from a first value by a fixed step. The
 * frame itself is not copied: a thin wrapper forwards to the original and replaces only the ident.
 * m_next counts the frames passed since configure() or the last end of stream, so each stream is
 * numbered from the first value again.
 */
#include "VeltraneJobs/FrameRenumber.h"

#include "ConfigChecks.h"

#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

#include <climits>

VELTRANE_FACTORY(FrameRenumber, Veltrane::Jobs::FrameRenumber, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IFrameFilter)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {

    const char* const k_renumber = "FrameRenumber";

    /// A frame with another ident; everything else is the original's.
    class RenumberedFrame : public IFrame {
      public:
        // Keeps hold of the original frame, since the tag, trace and summary accessors return
        // references into it.
        RenumberedFrame(IFrame::pointer frame, int ident)
            : m_frame(std::move(frame)), m_ident(ident) {}

        const tag_list_t& frame_tags() const override { return m_frame->frame_tags(); }
        const tag_list_t& trace_tags() const override { return m_frame->trace_tags(); }
        const trace_list_t& tagged_traces(const tag_t& tag) const override {
            return m_frame->tagged_traces(tag);
        }
        const trace_summary_t& trace_summary(const tag_t& tag) const override {
            return m_frame->trace_summary(tag);
        }
        ITrace::shared_vector traces() const override { return m_frame->traces(); }
        Waveform::ChannelMaskMap masks() const override { return m_frame->masks(); }
        int ident() const override { return m_ident; }
        double time() const override { return m_frame->time(); }
        double tick() const override { return m_frame->tick(); }

      private:
        IFrame::pointer m_frame;
        int m_ident;
    };

} // namespace

FrameRenumber::FrameRenumber() : Logger(k_renumber, "jobs") {}
FrameRenumber::~FrameRenumber() {}

Configuration FrameRenumber::default_configuration() const {
    Configuration cfg;
    cfg["first"] = (Json::Int64)m_first;
    cfg["step"] = (Json::Int64)m_step;
    return cfg;
}

void FrameRenumber::configure(const Configuration& cfg) {
    CC::require_object(cfg, k_renumber);
    const auto first = CC::integer(cfg, k_renumber, "first", m_first, INT_MIN, INT_MAX);
    // At least 1, so the idents strictly rise and do not repeat within a stream; operator()
    // therefore needs to check the upper limit alone.
    const auto step = CC::integer(cfg, k_renumber, "step", m_step, 1, INT_MAX);
    m_first = first;
    m_step = step;
    m_next = 0;
}

bool FrameRenumber::operator()(const input_pointer& in, output_pointer& out) {
    out = nullptr;
    if (!in) {
        log->debug("end of stream after {} frames", m_next);
        m_next = 0;
        return true;
    }
    // m_next stays below 2^32 (a number past INT_MAX raises first) and m_step below 2^31.
    const long long ident = m_first + m_next * m_step;
    // With first 100 and step 10 the third frame has m_next 2 and gets 120. The sum is kept in a
    // long long so that passing INT_MAX is seen here, before the cast to int.
    if (ident > INT_MAX) {
        raise<RuntimeError>("%s: frame %d of the stream (ident %d) would get ident %d, beyond "
                            "the largest ident %d",
                            k_renumber, m_next, in->ident(), ident, INT_MAX);
    }
    out = std::make_shared<RenumberedFrame>(in, int(ident));
    // Not reached when the ident is too large, so later frames raise as well until the stream ends
    // or configure() runs.
    ++m_next;
    log->debug("frame {} -> {}", in->ident(), ident);
    return true;
}
