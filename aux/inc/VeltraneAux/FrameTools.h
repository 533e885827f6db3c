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
    std::string name(const IFrame::pointer& frame);

    /// One-line description of identifiers, times, tags and masks, or "(null frame pointer)".
    std::string taginfo(const IFrame::pointer& frame);

    /// Per-frame health report (NaN/INF samples, mean, total RMS, mean tbin and length, masks)
    /// as one debug message of log, or to standard error when log is null. A frame whose
    /// traces() is null reports as one with no traces (0 traces, TotRMS=0, nan averages);
    /// a null frame reports "Frame: (null frame pointer)".
    void dump_frame(const IFrame::pointer& frame, Log::logptr_t log = nullptr);

    /// (lowest tbin, highest tbin + sample count) over the traces; (0, 0) for no traces.
    std::pair<int, int> tbin_range(const ITrace::vector& traces);

    /// The channel of each trace in trace order; with uniq, sorted and unique.
    channel_list channels(const ITrace::vector& traces, bool uniq = false);

    /// Traces that no trace tag selects, in trace order; empty for a null frame. A tagged
    /// index outside traces() raises std::out_of_range.
    ITrace::vector untagged_traces(const IFrame::pointer& frame);

    /// Traces of a trace tag, in tag order; the empty tag gives the untagged traces, and a
    /// frame tag without traces of its own selects every trace. Empty for a null frame; a
    /// tagged index outside traces() raises std::out_of_range.
    ITrace::vector tagged_traces(const IFrame::pointer& frame, const IFrame::tag_t& tag);

    /// Add the samples of the traces into array (its shape is kept): row i is channel i of
    /// [chit, chend) (a repeated channel takes its last row), column 0 is tick tbin. Samples
    /// outside the array and traces of other channels are dropped.
    void fill(Array::array_xxf& array, const ITrace::vector& traces,
              channel_list::const_iterator chit, channel_list::const_iterator chend, int tbin = 0);

    /// Set array to the dense picture of the traces (rows: sorted unique channels, columns:
    /// tbin_range) and return the channel of each row. No traces give a 0x0 array.
    channel_list fill(Array::array_xxf& array, const ITrace::vector& traces);

    /// Add traces into block (its shape is kept): row i is channels[i] (a repeated channel
    /// takes its last row), column 0 is tick 0. Traces with tbin outside [0, block.cols())
    /// are ignored and samples past the last column dropped. A block with fewer rows than
    /// channels raises ValueError.
    void raster(Array::array_xxf& block, const ITrace::vector& traces,
                const channel_list& channels);

    /// -1 when time is at or after the end of the frame's samples, +1 when at or before
    /// their start, else 0. A frame without traces (or with null traces()) has its samples
    /// span nothing at time(): -1 at or after time(), +1 before. A null frame raises ValueError.
    int frmtcmp(const IFrame::pointer& frame, double time);

    /// (before, after) the frame cut at the tick nearest time. (null, null) for a null frame;
    /// a frame entirely on one side is returned itself with null on the other side (so a
    /// frame without traces is never cut). Cut frames are new, without masks or tags.
    /// A time that gives no finite cut tick (NaN) raises ValueError.
    std::pair<IFrame::pointer, IFrame::pointer> split(const IFrame::pointer& frame, double time);

    /// One frame summing the frames' traces per channel, at the earliest frame time, in
    /// ascending channel order, without masks or tags. Null when there are no (non-null)
    /// frames or when their ticks differ; null entries are skipped. A time offset that is
    /// not a finite tick count, or summed ticks beyond int range, raise ValueError.
    IFrame::pointer sum(const IFrame::vector& frames, int ident);

} // namespace Veltrane::Aux
