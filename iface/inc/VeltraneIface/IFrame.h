/*
 * Describes one readout as shared traces plus tag-keyed index lists and summaries, which let a
 * reader pick out groups of traces.
 */
#pragma once

#include "VeltraneIface/ChannelMasks.h"
#include "VeltraneIface/ITrace.h"

#include <string>
#include <vector>

namespace Veltrane {

    /// One readout's traces with identifier, times, tags and channel masks.
    class IFrame : public IData<IFrame> {
      public:
        using tag_t = std::string;
        using tag_list_t = std::vector<tag_t>;
        using trace_list_t = std::vector<size_t>;
        using trace_summary_t = std::vector<double>;

        virtual ~IFrame();
        // This and the next three accessors return references, so an implementation must keep the
        // lists in storage that outlives the call.
        virtual const tag_list_t& frame_tags() const = 0;
        virtual const tag_list_t& trace_tags() const = 0;
        virtual const trace_list_t& tagged_traces(const tag_t& tag) const = 0;
        virtual const trace_summary_t& trace_summary(const tag_t& tag) const = 0;
        virtual ITrace::shared_vector traces() const = 0;
        // Returned by value; a frame that does not override this reports a default-constructed
        // map.
        virtual Waveform::ChannelMaskMap masks() const { return Waveform::ChannelMaskMap(); }
        virtual int ident() const = 0;
        virtual double time() const = 0;
        /// Sampling period.
        virtual double tick() const = 0;
    };

} // namespace Veltrane
