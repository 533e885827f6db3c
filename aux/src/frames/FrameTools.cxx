/*
 * Describes, selects, rasterises, splits and sums frames and their traces. The array functions
 * reduce traces to Segments, clipped runs of samples with a row and a first column, and pass these
 * to the kernels of detail/FrameFill. Segments, like the pieces that sum collects, point into the
 * traces' own samples, so the traces must stay alive until the samples are added. Input frames are
 * not modified: split and sum build new frames and share or copy what they need.
 */
#include "VeltraneAux/FrameTools.h"
#include "detail/FrameFill.h"

#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Waveform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

using namespace Veltrane;

namespace {

    // One static empty vector, so that traces_of can return a reference for a frame without traces
    // too.
    const ITrace::vector& no_traces() {
        static const ITrace::vector empty;
        return empty;
    }

    // The frame's traces, or an empty vector when it has none.
    const ITrace::vector& traces_of(const ITrace::shared_vector& sv) {
        // The reference points into what sv owns, so callers keep sv in a local variable while
        // they use the result.
        return sv ? *sv : no_traces();
    }

    using Aux::detail::Segment;

    // Runs the SIMD path where it is built. With zero set the samples replace the array's old
    // contents, otherwise they are added to them.
    void add_segments(Array::array_xxf& array, const std::vector<Segment>& segs, bool zero) {
        Aux::detail::add_segments(array, segs, zero, Aux::detail::best_path());
    }

    // Segments of the traces whose channel has a row: sample 0 of the array is tick tbin.
    template <typename RowOf>
    std::vector<Segment> make_segments(const Array::array_xxf& array, const ITrace::vector& traces,
                                       RowOf row_of, int tbin) {
        std::vector<Segment> segs;
        segs.reserve(traces.size());
        const int64_t ncols = array.cols();
        for (const auto& trace : traces) {
            const Eigen::Index row = row_of(trace->channel());
            if (row < 0) continue;
            const auto& charge = trace->charge();
            // Clipping is done in 64 bits, so the difference of two int ticks cannot overflow.
            // With tbin 100, a trace at 95 with 10 samples gives d = -5, hence skip = 5, col = 0
            // and n = 5; a trace at 103 gives skip = 0 and col = 3.
            const int64_t d = (int64_t)trace->tbin() - tbin;
            const int64_t skip = std::max<int64_t>(0, -d);
            const int64_t col = std::max<int64_t>(0, d);
            const int64_t n = std::min<int64_t>((int64_t)charge.size() - skip, ncols - col);
            // n is zero or negative when the trace is empty or lies wholly outside the columns.
            // The kernels take col + n - 1 as a segment's last column, so such traces must not
            // reach them.
            if (n < 1) continue;
            segs.push_back({row, (Eigen::Index)col, charge.data() + skip, (Eigen::Index)n});
        }
        return segs;
    }

    // Channel to row: position i gives row i, a repeated channel its last position.
    template <typename It>
    std::unordered_map<int, Eigen::Index> row_map(It first, It last, Eigen::Index nrows) {
        std::unordered_map<int, Eigen::Index> rows;
        Eigen::Index i = 0;
        // Channels beyond the last row are left out, so no segment can name a row the array lacks.
        // Channels 5, 7, 5 with three rows map 5 to row 2 and 7 to row 1, and row 0 receives
        // nothing.
        for (; first != last && i < nrows; ++first, ++i)
            rows[*first] = i;
        return rows;
    }

    // Takes over the traces and keeps the ident, time and tick of frame; tags and masks are not
    // passed on. As the time is unchanged, the tbin of each trace keeps its meaning.
    IFrame::pointer make_frame(const IFrame::pointer& frame, ITrace::vector&& traces) {
        auto sv = std::make_shared<const ITrace::vector>(std::move(traces));
        return std::make_shared<Aux::SimpleFrame>(frame->ident(), frame->time(), sv, frame->tick());
    }

} // namespace

// Built from the ident alone, so frames with equal idents share a name.
std::string Aux::name(const IFrame::pointer& frame) {
    if (!frame) return "(null frame)";
    return "frame_" + std::to_string(frame->ident());
}

std::string Aux::taginfo(const IFrame::pointer& frame) {
    if (!frame) return "(null frame pointer)";
    std::stringstream ss;
    ss << "frame: ident=" << frame->ident() << " time=" << frame->time()
       << " tick=" << frame->tick() << " with ";
    auto traces = frame->traces();
    if (traces) {
        ss << traces->size() << " traces.  frame tags:[ ";
    }
    else {
        ss << " null trace ptr!";
    }
    for (const auto& tag : frame->frame_tags()) {
        ss << '"' << tag << "\" ";
    }
    const auto& ttags = frame->trace_tags();
    ss << "] " << ttags.size() << " tagged trace sets:[ ";
    // For each tag, the number of its trace indices, then in brackets the number of its summary
    // values.
    for (const auto& tag : ttags) {
        ss << '"' << tag << "\":" << frame->tagged_traces(tag).size() << " ["
           << frame->trace_summary(tag).size() << "] ";
    }
    ss << "]"
       << " cmm:[ ";
    for (const auto& [mname, cm] : frame->masks()) {
        ss << mname << ":" << cm.size() << " ";
    }
    ss << "]";
    return ss.str();
}

// Collects one text, with a line for each NaN or infinite sample ahead of the totals, and sends it
// to log at debug level or, without a log, to standard error.
void Aux::dump_frame(const IFrame::pointer& frame, Log::logptr_t log) {
    std::stringstream ss;
    if (!frame) {
        ss << "Frame: (null frame pointer)\n";
    }
    else {
        const auto sv = frame->traces();
        const auto& traces = traces_of(sv);
        double sum_mean = 0, sum_rms2 = 0, sum_tbin = 0, sum_len = 0;
        const double fmax = std::numeric_limits<float>::max();
        for (const auto& trace : traces) {
            const int ch = trace->channel();
            const auto& charge = trace->charge();
            const auto [mean, rms] = Waveform::mean_rms(charge);
            sum_mean += mean;
            // Squares are summed, so TotRMS is the root of the summed variances: traces with rms 3
            // and 4 give 5.
            sum_rms2 += rms * rms;
            sum_len += charge.size();
            sum_tbin += trace->tbin();
            if (std::isnan(rms)) {
                ss << "Frame: channel " << ch << " rms is NaN\n";
            }
            for (size_t i = 0; i < charge.size(); ++i) {
                const float q = charge[i];
                if (std::isnan(q)) {
                    ss << "Frame: channel " << ch << " sample " << i << " is NaN\n";
                }
                // No finite float exceeds fmax, so this finds infinities of either sign. A NaN
                // compares false and is reported only by the test above.
                if (std::abs(q) > fmax) {
                    ss << "Frame: channel " << ch << " sample " << i << " is INF\n";
                }
            }
        }
        const size_t n = traces.size();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // A frame without traces has no averages and prints NaN.
        auto avg = [&](double total) { return n ? total / n : nan; };
        ss << "Frame: " << n << " traces,"
           << " <mean>=" << avg(sum_mean) << " TotRMS=" << std::sqrt(sum_rms2)
           << " <tbin>=" << avg(sum_tbin) << " <len>=" << avg(sum_len) << "\n";
        for (const auto& [mname, cm] : frame->masks()) {
            ss << "\t" << mname << " : " << cm.size() << "\n";
        }
    }
    if (log) {
        log->debug(ss.str());
    }
    else {
        std::cerr << ss.str();
    }
}

// The half-open range of ticks covered: the lowest start, and the highest start plus length.
// Traces at 5 with 10 samples and at 8 with 20 give {5, 28}. An empty list returns early because
// lo and hi would keep their extreme starting values.
std::pair<int, int> Aux::tbin_range(const ITrace::vector& traces) {
    if (traces.empty()) return {0, 0};
    int lo = std::numeric_limits<int>::max();
    int hi = std::numeric_limits<int>::min();
    for (const auto& trace : traces) {
        const int tbin = trace->tbin();
        lo = std::min(lo, tbin);
        hi = std::max(hi, tbin + (int)trace->charge().size());
    }
    return {lo, hi};
}

// Without uniq there is one entry per trace, in trace order. With it the list is ascending and
// free of repeats, which the fill that sizes its own array needs for its binary search.
Aux::channel_list Aux::channels(const ITrace::vector& traces, bool uniq) {
    channel_list chans;
    chans.reserve(traces.size());
    for (const auto& trace : traces)
        chans.push_back(trace->channel());
    if (uniq) {
        std::sort(chans.begin(), chans.end());
        chans.erase(std::unique(chans.begin(), chans.end()), chans.end());
    }
    return chans;
}

// Marks by index each trace that some trace tag refers to, then returns the others in frame order.
// Frame tags play no part.
ITrace::vector Aux::untagged_traces(const IFrame::pointer& frame) {
    ITrace::vector ret;
    if (!frame) return ret;
    const auto sv = frame->traces();
    const auto& traces = traces_of(sv);
    std::vector<char> tagged(traces.size(), 0);
    for (const auto& tag : frame->trace_tags()) {
        for (size_t ind : frame->tagged_traces(tag)) {
            // Checked before the write below, which would otherwise land outside tagged.
            if (ind >= traces.size()) {
                throw std::out_of_range("untagged_traces: tag \"" + tag + "\" index " +
                                        std::to_string(ind) + " beyond " +
                                        std::to_string(traces.size()) + " traces");
            }
            tagged[ind] = 1;
        }
    }
    for (size_t ind = 0; ind < traces.size(); ++ind) {
        if (!tagged[ind]) ret.push_back(traces[ind]);
    }
    return ret;
}

// An empty tag asks for the traces that have no tag. Otherwise the traces come in the order of the
// tag's indices, and an index listed twice gives its trace twice.
ITrace::vector Aux::tagged_traces(const IFrame::pointer& frame, const IFrame::tag_t& tag) {
    if (tag.empty()) return untagged_traces(frame);
    ITrace::vector ret;
    if (!frame) return ret;
    const auto sv = frame->traces();
    const auto& traces = traces_of(sv);
    const auto& indices = frame->tagged_traces(tag);
    ret.reserve(indices.size());
    for (size_t ind : indices) {
        if (ind >= traces.size()) {
            throw std::out_of_range("tagged_traces: tag \"" + tag + "\" index " +
                                    std::to_string(ind) + " beyond " +
                                    std::to_string(traces.size()) + " traces");
        }
        ret.push_back(traces[ind]);
    }
    // A tag that selects no single trace may still be a tag of the whole frame, and then it stands
    // for all the traces. A tag used both ways gives only the traces it is attached to.
    if (ret.empty()) {
        const auto& ftags = frame->frame_tags();
        if (std::find(ftags.begin(), ftags.end(), tag) != ftags.end()) {
            return traces;
        }
    }
    return ret;
}

// Adds the traces to what array already holds, with rows in the order of the given channels and
// column 0 at tick tbin. The array keeps its size: samples outside the columns are clipped, and
// traces whose channel has no row are ignored.
void Aux::fill(Array::array_xxf& array, const ITrace::vector& traces,
               channel_list::const_iterator chit, channel_list::const_iterator chend, int tbin) {
    const auto rows = row_map(chit, chend, array.rows());
    // A row of -1 makes make_segments skip the trace.
    auto row_of = [&](int ch) -> Eigen::Index {
        auto it = rows.find(ch);
        return it == rows.end() ? -1 : it->second;
    };
    add_segments(array, make_segments(array, traces, row_of, tbin), false);
}

// Sizes array to fit the traces: one row per distinct channel, ascending, and one column per tick
// of tbin_range. The returned list names the channel of each row; the tick of column 0 is not
// returned, but tbin_range on the same traces gives it.
Aux::channel_list Aux::fill(Array::array_xxf& array, const ITrace::vector& traces) {
    channel_list chans = channels(traces, true);
    const auto [t0, t1] = tbin_range(traces);
    // Every cell is zeroed by add_segments in the same pass that adds the samples.
    array.resize((Eigen::Index)chans.size(), (Eigen::Index)t1 - t0);
    // chans is sorted and unique, so a channel's position in it is its row and no map is needed.
    auto row_of = [&](int ch) -> Eigen::Index {
        auto it = std::lower_bound(chans.begin(), chans.end(), ch);
        return (it == chans.end() || *it != ch) ? -1 : it - chans.begin();
    };
    add_segments(array, make_segments(array, traces, row_of, t0), true);
    return chans;
}

// Adds the traces to block with tick 0 at column 0. A trace that starts outside the columns is
// dropped whole, where fill would clip it; one that runs past the last column is cut there.
void Aux::raster(Array::array_xxf& block, const ITrace::vector& traces,
                 const channel_list& channels) {
    if ((size_t)block.rows() < channels.size()) {
        raise<ValueError>("raster: block has %d rows for %d channels", block.rows(),
                          channels.size());
    }
    const auto rows = row_map(channels.begin(), channels.end(), block.rows());
    const int64_t ncols = block.cols();
    std::vector<Segment> segs;
    segs.reserve(traces.size());
    for (const auto& trace : traces) {
        const int64_t tbin = trace->tbin();
        if (tbin < 0 || tbin >= ncols) continue;
        auto it = rows.find(trace->channel());
        if (it == rows.end()) continue;
        const auto& charge = trace->charge();
        const int64_t n = std::min<int64_t>(charge.size(), ncols - tbin);
        if (n < 1) continue;
        segs.push_back({it->second, (Eigen::Index)tbin, charge.data(), (Eigen::Index)n});
    }
    add_segments(block, segs, false);
}

// Places the frame against time: -1 when it ends at or before time, +1 when it starts at or after
// it, 0 when time lies strictly inside. A frame starting at 10 with tick 1 and traces over {5, 28}
// runs from 15 to 38. Without traces both ends fall on the frame's own time, and a time equal to
// that gives -1.
int Aux::frmtcmp(const IFrame::pointer& frame, double time) {
    if (!frame) {
        raise<ValueError>("frmtcmp: null frame");
    }
    const auto sv = frame->traces();
    const auto [b0, b1] = tbin_range(traces_of(sv));
    const double t0 = frame->time(), tick = frame->tick();
    if (time >= t0 + b1 * tick) return -1;
    if (time <= t0 + b0 * tick) return +1;
    return 0;
}

// A frame wholly on one side of time is returned as it is, with null for the other side. Otherwise
// both results are new frames, and one may have no traces: with a single trace over ticks 0 to 10,
// a cut at 9.8 rounds to 10 and leaves nothing for the second.
std::pair<IFrame::pointer, IFrame::pointer> Aux::split(const IFrame::pointer& frame, double time) {
    if (!frame) return {nullptr, nullptr};
    const int cmp = frmtcmp(frame, time);
    if (cmp < 0) return {frame, nullptr};
    if (cmp > 0) return {nullptr, frame};

    // The half makes the conversion to int below choose the nearest tick for a cut after the
    // frame's start: 2.6 ticks give 3.1 and s = 3, while 2.4 give 2.9 and s = 2.
    const double cut = (time - frame->time()) / frame->tick() + 0.5;
    // Tested before the conversion, which is undefined for a double outside the range of int. A
    // NaN time also ends here, since it fails both comparisons in frmtcmp and comes back as 0.
    if (!std::isfinite(cut) || cut < std::numeric_limits<int>::min() ||
        cut > std::numeric_limits<int>::max()) {
        raise<ValueError>("split: time %f gives no tick within range", time);
    }
    const int s = (int)cut;
    ITrace::vector before, after;
    const auto sv = frame->traces();
    for (const auto& trace : traces_of(sv)) {
        const int b = trace->tbin();
        const auto& q = trace->charge();
        const int64_t n = q.size();
        // Tick s itself belongs to the second part. Traces that need no cut are shared with the
        // input frame; only those straddling s are copied.
        if (b >= s) {
            after.push_back(trace);
        }
        else if (b + n <= s) {
            before.push_back(trace);
        }
        else {
            // A trace at 10 with 8 samples, cut at s = 13, becomes 3 samples at tick 10 and 5 at
            // tick 13.
            const auto mid = q.begin() + (s - b);
            before.push_back(std::make_shared<Aux::SimpleTrace>(
                trace->channel(), b, ITrace::ChargeSequence(q.begin(), mid)));
            after.push_back(std::make_shared<Aux::SimpleTrace>(
                trace->channel(), s, ITrace::ChargeSequence(mid, q.end())));
        }
    }
    return {make_frame(frame, std::move(before)), make_frame(frame, std::move(after))};
}

// Adds frames sample by sample on a time axis that starts with the earliest of them. The result
// has one trace per channel, in ascending channel order, spanning all that channel's traces with
// zeros in the gaps. Null frames are skipped. The result is null when no frame is left or when the
// ticks are not exactly equal.
IFrame::pointer Aux::sum(const IFrame::vector& frames, int ident) {
    IFrame::vector good;
    for (const auto& frame : frames) {
        if (frame) good.push_back(frame);
    }
    if (good.empty()) return nullptr;

    double tmin = good[0]->tick(), tmax = tmin, t0 = good[0]->time();
    for (const auto& frame : good) {
        tmin = std::min(tmin, frame->tick());
        tmax = std::max(tmax, frame->tick());
        t0 = std::min(t0, frame->time());
    }
    if (tmin != tmax) return nullptr;
    const double tick = tmin;

    struct Piece {
        int ch;
        int64_t start;
        const ITrace::ChargeSequence* q;
    };
    std::vector<Piece> pieces;
    std::vector<ITrace::shared_vector> keep; // holds the trace vectors while summing
    for (const auto& frame : good) {
        const double off = (frame->time() - t0) / tick;
        // A tick of zero makes off infinite or NaN, which is refused here before the conversion to
        // an integer.
        if (!std::isfinite(off) || off > std::numeric_limits<int>::max()) {
            raise<ValueError>("sum: frame %d time %f is no tick offset from %f at tick %f",
                              frame->ident(), frame->time(), t0, tick);
        }
        const int64_t offset = (int64_t)off;
        auto sv = frame->traces();
        if (!sv) continue;
        for (const auto& trace : *sv) {
            // Starts are moved to ticks since t0: a trace at 5 in a frame 20 ticks later starts at
            // 25. The samples are only pointed to, not copied.
            pieces.push_back({trace->channel(), trace->tbin() + offset, &trace->charge()});
        }
        keep.push_back(std::move(sv));
    }
    // Brings the pieces of a channel together. The stable sort keeps them in frame and trace
    // order, which fixes the order of the float additions.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.ch < b.ch; });

    ITrace::vector out;
    for (size_t first = 0; first < pieces.size();) {
        size_t last = first;
        int64_t lo = pieces[first].start, hi = lo + (int64_t)pieces[first].q->size();
        while (last < pieces.size() && pieces[last].ch == pieces[first].ch) {
            lo = std::min(lo, pieces[last].start);
            hi = std::max(hi, pieces[last].start + (int64_t)pieces[last].q->size());
            ++last;
        }
        // lo becomes the int tbin of the new trace and hi - lo its number of samples, so both are
        // checked before anything is allocated.
        if (lo < std::numeric_limits<int>::min() || lo > std::numeric_limits<int>::max() ||
            hi - lo > std::numeric_limits<int>::max()) {
            raise<ValueError>("sum: channel %d spans ticks %d to %d", pieces[first].ch, lo, hi);
        }
        // The first piece initialises the samples when it covers them all.
        const auto& p0 = pieces[first];
        ITrace::ChargeSequence q;
        size_t next = first;
        // Pieces with 5 samples at 10 and 6 at 12 span 10 to 18, so the sum starts from 8 zeros. A
        // first piece running from 10 to 18 would be copied instead, and next moves on so that it
        // is not added twice.
        if (p0.start == lo && p0.start + (int64_t)p0.q->size() == hi) {
            q = *p0.q;
            ++next;
        }
        else {
            q.assign(hi - lo, 0.0f);
        }
        for (; next < last; ++next) {
            const auto& p = pieces[next];
            float* dst = q.data() + (p.start - lo);
            const float* src = p.q->data();
            const size_t n = p.q->size();
            for (size_t i = 0; i < n; ++i)
                dst[i] += src[i];
        }
        out.push_back(std::make_shared<Aux::SimpleTrace>(p0.ch, (int)lo, std::move(q)));
        first = last;
    }
    auto sv = std::make_shared<const ITrace::vector>(std::move(out));
    return std::make_shared<Aux::SimpleFrame>(ident, t0, sv, tick);
}
