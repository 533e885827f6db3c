#pragma once

#include "VeltraneIface/IFrame.h"
#include "VeltraneUtil/Array.h"
#include "VeltraneUtil/Logging.h"

#include <string>
#include <utility>
#include <vector>

namespace Veltrane::Aux {

    /// Channel identifiers.
    using channel_list = std::vector<int>;

    /// "frame_<ident>", or "(null frame)".
    std::string name(const IFrame::pointer &frame);

    /// One-line description of identifiers, times, tags and masks, or "(null frame pointer)".
    std::string taginfo(const IFrame::pointer &frame);

    /// Per-frame health report at debug level of log, or to standard error when log is null.
    void dump_frame(const IFrame::pointer &frame, Log::logptr_t log = nullptr);

    /// (lowest tbin, highest tbin + sample count) over the traces; (0, 0) for no traces.
    std::pair<int, int> tbin_range(const ITrace::vector &traces);

    /// The channel of each trace in trace order; with uniq, sorted and unique.
    channel_list channels(const ITrace::vector &traces, bool uniq = false);

    /// Traces that no trace tag selects, in trace order.
    ITrace::vector untagged_traces(const IFrame::pointer &frame);

    /// Traces of a trace tag; the empty tag gives the untagged traces, and a frame tag
    /// without traces of its own selects every trace.
    ITrace::vector tagged_traces(const IFrame::pointer &frame, const IFrame::tag_t &tag);

    /// Add the samples of the traces into array: row i is channel i of [chit, chend),
    /// column 0 is tick tbin. Samples outside the array are dropped.
    void fill(Array::array_xxf &array, const ITrace::vector &traces,
              channel_list::const_iterator chit, channel_list::const_iterator chend, int tbin = 0);

    /// Set array to the dense picture of the traces; returns the channel of each row.
    channel_list fill(Array::array_xxf &array, const ITrace::vector &traces);

    /// Add traces into block: row i is channels[i], column 0 is tick 0.
    void raster(Array::array_xxf &block, const ITrace::vector &traces,
                const channel_list &channels);

    /// -1 when time is at or after the end of the frame's samples, +1 when at or before
    /// their start, else 0.
    int frmtcmp(const IFrame::pointer &frame, double time);

    /// (before, after) the frame cut at time.
    std::pair<IFrame::pointer, IFrame::pointer> split(const IFrame::pointer &frame, double time);

    /// One frame summing the frames' traces per channel, or null when their ticks differ.
    IFrame::pointer sum(const IFrame::vector &frames, int ident);

} // namespace Veltrane::Aux
