/*
 * Writes a frame as a vector of tensors and reads it back. The frame tensor comes first and lists
 * in its metadata the datapaths of the trace tensors ("traces") and of the datasets with channels,
 * tag indices and summaries ("tracedata"). Traces are numbered by the order of "traces" and by row
 * within a tensor, and the tag indices rely on that numbering. The layouts differ in how traces
 * are spread over tensors: one padded tensor for the frame, one per trace tag, or one per trace.
 * The reader does not ask for the layout: it takes rows from one or two dimensional tensors, then
 * applies the datasets in listed order.
 */
#include "VeltraneAux/TensorDMframe.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/ParallelRanges.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/TensorDMdataset.h"
#include "VeltraneUtil/Exceptions.h"

#include <boost/iterator/transform_iterator.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    using TensorDM::sample_transform_t;

    /// Rows [0, nrows) of ncols samples each, in ranges of about 256 KiB given to fn(begin,
    /// end) on the threads of the calling task arena (one thread in a one-thread run).
    template <typename Fn> void for_row_ranges(size_t nrows, size_t ncols, Fn&& fn) {
        // With 9600 columns this gives 65536 / 9600 = 6 rows a range; rows longer than 65536
        // samples go one at a time. The inner max() keeps zero columns from dividing by zero.
        const size_t grain = std::max<size_t>(1, (size_t(1) << 16) / std::max<size_t>(ncols, 1));
        // fn may run on several threads at once, so it must write only to what belongs to its own
        // rows.
        parallel_ranges(nrows, grain, 0, fn);
    }

    /// Truncate toward zero into a 16-bit integer, saturating out-of-range values and
    /// mapping NaN to 0.
    inline short truncate_i2(float val) {
        // NaN is the one value unequal to itself. Clamping has to come before the cast, since
        // converting a float outside the range of short is undefined. So 40000 becomes 32767 and
        // -1.9 becomes -1.
        float clamped = val == val ? val : 0.0f;
        clamped = clamped < -32768.0f ? -32768.0f : clamped;
        clamped = clamped > 32767.0f ? 32767.0f : clamped;
        return static_cast<short>(clamped);
    }

    /// Write n transformed samples of src to dst as f4 or (truncate) i2.
    void store_samples(const float* src, size_t n, std::byte* dst, bool truncate,
                       const sample_transform_t& transform) {
        // The transform works on the float before truncation, so an offset can still bring a
        // sample into the 16-bit range. Testing for a transform outside the loops keeps the plain
        // copy free of calls. dst must be aligned for the output type and have room for n of them.
        if (truncate) {
            short* out = reinterpret_cast<short*>(dst);
            if (transform) {
                for (size_t ind = 0; ind < n; ++ind)
                    out[ind] = truncate_i2(transform(src[ind]));
            }
            else {
                for (size_t ind = 0; ind < n; ++ind)
                    out[ind] = truncate_i2(src[ind]);
            }
            return;
        }
        float* out = reinterpret_cast<float*>(dst);
        if (transform) {
            for (size_t ind = 0; ind < n; ++ind)
                out[ind] = transform(src[ind]);
        }
        else if (n) {
            // The test on n matters because src may be null when there are no samples, and
            // memcpy() must not be given a null pointer.
            std::memcpy(out, src, n * sizeof(float));
        }
    }

    /// A trace tensor whose bytes are unset: the caller writes them all.
    std::shared_ptr<SimpleTensor> make_trace_tensor(const ITensor::shape_t& shape, bool truncate,
                                                    Configuration&& md) {
        // The typed null pointers serve only to choose the element type. Metadata is moved in
        // afterwards, which avoids a copy for each trace in the sparse layout.
        std::shared_ptr<SimpleTensor> ten;
        if (truncate) {
            ten = std::make_shared<SimpleTensor>(shape, static_cast<const short*>(nullptr),
                                                 SimpleTensor::Unset{});
        }
        else {
            ten = std::make_shared<SimpleTensor>(shape, static_cast<const float*>(nullptr),
                                                 SimpleTensor::Unset{});
        }
        ten->metadata() = std::move(md);
        return ten;
    }

    // "tbin" is the tick of the first column; read_trace_tensor() gives it to every trace of the
    // tensor.
    Configuration trace_metadata(const std::string& dpath, int tbin) {
        Configuration md(Json::objectValue);
        md["datatype"] = "trace";
        md["datapath"] = dpath;
        md["tbin"] = tbin;
        return md;
    }

    /// Refuse a trace whose last tick lies beyond the int range: it could not be read back.
    void check_tick_end(int tbin, size_t nticks, const std::string& dpath) {
        // The sum is made in long, as it could overflow an int. For tbin 2147483600, 47 samples
        // end exactly at the int maximum and pass, 48 are refused.
        if (long(tbin) + long(nticks) > long(std::numeric_limits<int>::max())) {
            raise<ValueError>("trace at \"%s\" with tbin %d and %d samples ends beyond the int "
                              "range of ticks",
                              dpath, tbin, nticks);
        }
    }

    /// The first tick and the tick count of a dense tensor of the traces (not null). Refused
    /// when it would be far sparser than the samples it holds: above
    /// TensorDM::max_dense_padded_samples elements and more than
    /// TensorDM::max_dense_padding times the samples present.
    std::pair<int, size_t> dense_span(const ITrace::vector& traces, const std::string& dpath) {
        // The limits start inverted so that the first trace sets both. Traces at tick 10 with 5
        // samples and at tick 20 with 3 give lo 10, hi 23, 13 columns and 8 samples. There must be
        // at least one trace, otherwise lo would keep its start value and not fit the int
        // returned.
        long lo = std::numeric_limits<long>::max(), hi = std::numeric_limits<long>::min();
        size_t nsamples = 0;
        for (const auto& trace : traces) {
            if (!trace) raise<ValueError>("null trace given for trace tensor at \"%s\"", dpath);
            // Empty traces add no samples, but their tbin still widens the span.
            const size_t len = trace->charge().size();
            check_tick_end(trace->tbin(), len, dpath);
            lo = std::min(lo, long(trace->tbin()));
            hi = std::max(hi, long(trace->tbin()) + long(len));
            nsamples += len;
        }
        const size_t ncols = hi > lo ? size_t(hi - lo) : 0;
        const size_t nrows = traces.size();
        // A product that would overflow is replaced by the largest size_t, which then counts as
        // too large in the test below instead of wrapping to a small number.
        const bool huge = ncols && nrows > std::numeric_limits<size_t>::max() / ncols;
        const size_t cells = huge ? std::numeric_limits<size_t>::max() : nrows * ncols;
        // Both limits must be passed, so a small tensor may be as sparse as it likes and a large
        // one is accepted when well filled. Dividing cells, rather than multiplying nsamples,
        // avoids another overflow.
        if (cells > TensorDM::max_dense_padded_samples &&
            cells / TensorDM::max_dense_padding > nsamples) {
            raise<ValueError>("dense trace tensor at \"%s\" would be %d traces x %d ticks for %d "
                              "samples; write such a frame in the sparse layout",
                              dpath, nrows, ncols, nsamples);
        }
        return {int(lo), ncols};
    }

    // Compares widths in bytes only, before the callers view the array as int, size_t or double.
    void check_element_size(const PointCloud::Array& arr, size_t want) {
        if (arr.element_size() != want) {
            raise<ValueError>("element size mismatch %d != %d", want, arr.element_size());
        }
    }

    /// Make the traces of one trace tensor: one per row. Trace number k of the frame gets
    /// channel chans[k] when k < chans.size(), else -1.
    template <typename T>
    void read_trace_rows(const ITensor& ten, const std::string& path, int tbin, size_t nrows,
                         size_t ncols, const sample_transform_t& transform,
                         PointCloud::Span<int> chans, ITrace::vector& out) {
        // Works out the bytes the shape needs, testing each product before it is made; 2 rows of
        // 100 shorts need 400. A zero extent makes the need 0, so the size check below bounds the
        // number of rows only when rows have samples. read_trace_tensor() bounds the other case.
        size_t need = sizeof(T);
        for (size_t extent : {nrows, ncols}) {
            if (extent && need > std::numeric_limits<size_t>::max() / extent) {
                raise<ValueError>("trace tensor at \"%s\" has a too large shape", path);
            }
            need *= extent;
        }
        if (ten.size() < need) {
            raise<ValueError>("trace tensor at \"%s\" has %d bytes, its shape needs %d", path,
                              ten.size(), need);
        }
        if (!nrows) return;
        const std::byte* bytes = ten.data();
        std::vector<T> aligned;
        // Reading a T through a misaligned pointer is undefined, so such bytes are first copied
        // into a vector of T. The vector is declared outside this block because data points into
        // it until the rows are filled.
        if (need && reinterpret_cast<std::uintptr_t>(bytes) % alignof(T)) {
            aligned.resize(nrows * ncols);
            std::memcpy(aligned.data(), bytes, need);
            bytes = reinterpret_cast<const std::byte*>(aligned.data());
        }
        const T* data = need ? reinterpret_cast<const T*>(bytes) : nullptr;
        // The stored value becomes a float before it is transformed. An empty transform cannot be
        // called, so this is used only where one is set.
        auto tofloat = [&transform](T val) { return transform(static_cast<float>(val)); };
        // Allocated here, filled by the threads, made traces here: the heap's lock is not
        // contended, and no sample is written twice.
        std::vector<ITrace::ChargeSequence> charges(nrows);
        // With zero columns data is null and the filling is skipped, but the loop at the end still
        // makes one empty trace per row.
        if (data) {
            for (auto& charge : charges)
                charge.reserve(ncols);
            // A thread assigns only to the charges of its own rows, within the capacity reserved
            // above, so no lock is needed.
            for_row_ranges(nrows, ncols, [&](size_t begin, size_t end) {
                for (size_t row = begin; row < end; ++row) {
                    const T* rbeg = data + row * ncols;
                    if (transform) {
                        charges[row].assign(boost::make_transform_iterator(rbeg, tofloat),
                                            boost::make_transform_iterator(rbeg + ncols, tofloat));
                    }
                    else {
                        charges[row].assign(rbeg, rbeg + ncols);
                    }
                }
            });
        }
        // out already holds the traces of earlier tensors, so num is the trace's number in the
        // whole frame. If a first tensor gave 3 traces, row 0 here is number 3 and takes chans[3].
        // This loop stays on one thread because the numbering depends on the order of push_back().
        for (auto& charge : charges) {
            const size_t num = out.size();
            const int chan = num < chans.size() ? chans[num] : -1;
            out.push_back(std::make_shared<SimpleTrace>(chan, tbin, std::move(charge)));
        }
    }

} // namespace

namespace Veltrane::Aux::TensorDM {

    const char* frame_tensor_mode_name(FrameTensorMode mode) {
        switch (mode) {
        case FrameTensorMode::unified:
            return "unified";
        case FrameTensorMode::tagged:
            return "tagged";
        default:
            return "sparse";
        }
    }

    // A name other than "unified" and "tagged" means sparse, without an error, matching the
    // default of frame_tensor_mode_name().
    FrameTensorMode frame_tensor_mode(const std::string& name) {
        if (name == "unified") return FrameTensorMode::unified;
        if (name == "tagged") return FrameTensorMode::tagged;
        return FrameTensorMode::sparse;
    }

    // The forward form is (x + baseline) * scale + offset, and the inverse undoes the steps in
    // reverse order. With baseline 10, scale 2 and offset 1, 5 becomes 31, and the inverse gives
    // (31 - 1) / 2 - 10 = 5. The sums are done in double and rounded to float once at the end.
    sample_transform_t linear_transform(double baseline, double scale, double offset,
                                        bool inverse) {
        if (!std::isfinite(baseline) || !std::isfinite(scale) || !std::isfinite(offset)) {
            raise<ValueError>("sample transform needs finite numbers, got baseline %g, scale %g, "
                              "offset %g",
                              baseline, scale, offset);
        }
        // The identity is returned as an empty function, which the readers and writers take as
        // leave to copy samples directly. It is its own inverse, so the direction need not be
        // looked at.
        if (baseline == 0 && scale == 1 && offset == 0) return nullptr;
        if (!inverse) {
            return [baseline, scale, offset](float x) -> float {
                return static_cast<float>((static_cast<double>(x) + baseline) * scale + offset);
            };
        }
        // A zero scale maps all samples to one value and cannot be undone; the forward form
        // accepts it.
        if (scale == 0) raise<ValueError>("inverse sample transform needs a non-zero scale");
        return [baseline, scale, offset](float x) -> float {
            return static_cast<float>((static_cast<double>(x) - offset) / scale - baseline);
        };
    }

    // Makes one padded tensor with a row for each trace given, so row numbers stay equal to trace
    // numbers. Traces of one channel are summed into the row of the last of them, and the rows of
    // the earlier ones hold padding.
    ITensor::pointer as_trace_tensor(const ITrace::vector& traces, const std::string& dpath,
                                     bool truncate, sample_transform_t transform) {
        // dense_span() needs at least one trace, so the empty case gets its 0 x 0 tensor here.
        if (traces.empty()) {
            return make_trace_tensor({0, 0}, truncate, trace_metadata(dpath, 0));
        }
        const size_t ntraces = traces.size();
        const auto span = dense_span(traces, dpath);
        const int tbeg = span.first; // plain names: the row filler below captures them
        const size_t ncols = span.second;
        const channel_list chans = channels(traces, false);

        // Each channel paints the row of its last trace, as fill() does.
        std::unordered_map<int, size_t> lastrow;
        // For channels 7, 8, 7 the later index overwrites the earlier one: channel 7 maps to row 2
        // and channel 8 to row 1.
        lastrow.reserve(ntraces);
        for (size_t ind = 0; ind < ntraces; ++ind)
            lastrow[chans[ind]] = ind;

        // Traces grouped by row, in trace order.
        std::vector<size_t> start(ntraces + 1, 0), order(ntraces);
        std::vector<size_t> rowof(ntraces);
        for (size_t ind = 0; ind < ntraces; ++ind) {
            rowof[ind] = lastrow[chans[ind]];
            ++start[rowof[ind] + 1];
        }
        for (size_t row = 0; row < ntraces; ++row)
            start[row + 1] += start[row];
        {
            // A separate copy of the begins is advanced, since start is still needed to find the
            // rows. Going through the traces in order keeps those of a row in order too, so the
            // float sums do not depend on the threads.
            std::vector<size_t> next(start.begin(), start.end() - 1);
            for (size_t ind = 0; ind < ntraces; ++ind)
                order[next[rowof[ind]]++] = ind;
        }

        auto ten = make_trace_tensor({ntraces, ncols}, truncate, trace_metadata(dpath, tbeg));
        std::byte* store = ten->bytes();
        const size_t rowbytes = ncols * (truncate ? sizeof(short) : sizeof(float));

        // Traces without samples leave nothing to write, but the tensor keeps its row count, so
        // the traces are not lost.
        if (!ncols) return ten;
        for_row_ranges(ntraces, ncols, [&](size_t begin, size_t end) {
            // The sum is made in float in a buffer of the range's own, and is transformed and
            // truncated only when complete; truncating each trace first would lose the fractions
            // and saturate too early.
            std::vector<float> rowbuf(ncols);
            for (size_t row = begin; row < end; ++row) {
                // Rows without traces are cleared and stored as well, because the tensor's memory
                // starts unset. Padding goes through the transform like any sample: an offset of 5
                // stores 5 there.
                std::fill(rowbuf.begin(), rowbuf.end(), 0.0f);
                for (size_t at = start[row]; at < start[row + 1]; ++at) {
                    const ITrace& trace = *traces[order[at]];
                    const auto& charge = trace.charge();
                    // tbeg is the lowest tbin found by dense_span(), so delta is normally the
                    // column where the trace begins. With tbeg 10 and 13 columns, 3 samples at
                    // tick 20 give col 10 and count min(3, 13 - 10) = 3. skip and count keep the
                    // copy inside both the trace and the row.
                    const long delta = long(trace.tbin()) - long(tbeg);
                    const size_t skip = delta < 0 ? size_t(-delta) : 0;
                    const size_t col = delta > 0 ? size_t(delta) : 0;
                    // Also passes over empty traces, for which skip and size are both 0.
                    if (skip >= charge.size() || col >= ncols) continue;
                    const size_t count = std::min(charge.size() - skip, ncols - col);
                    const float* src = charge.data() + skip;
                    float* dst = rowbuf.data() + col;
                    for (size_t ind = 0; ind < count; ++ind)
                        dst[ind] += src[ind];
                }
                // rowbytes follows the output type, so the ranges write to separate parts of the
                // tensor.
                store_samples(rowbuf.data(), ncols, store + row * rowbytes, truncate, transform);
            }
        });
        return ten;
    }

    // Writes a single trace as a one dimensional tensor with no padding, which the reader takes as
    // one row.
    ITensor::pointer as_trace_tensor(ITrace::pointer trace, const std::string& dpath, bool truncate,
                                     sample_transform_t transform) {
        if (!trace) raise<ValueError>("null trace given for trace tensor at \"%s\"", dpath);
        const auto& charge = trace->charge();
        check_tick_end(trace->tbin(), charge.size(), dpath);
        Configuration md = trace_metadata(dpath, trace->tbin());
        // Without a conversion the samples go to the tensor directly; the other path has to
        // allocate first and then fill through store_samples().
        if (!truncate && !transform) {
            auto ten =
                std::make_shared<SimpleTensor>(ITensor::shape_t{charge.size()}, charge.data());
            ten->metadata() = std::move(md);
            return ten;
        }
        auto ten = make_trace_tensor({charge.size()}, truncate, std::move(md));
        if (!charge.empty()) {
            store_samples(charge.data(), charge.size(), ten->bytes(), truncate, transform);
        }
        return ten;
    }

    namespace {

        /// The tensors and datapath lists of a frame being written.
        struct FrameParts {
            // The lists start as arrays so that a frame without traces or datasets writes []
            // rather than null. Paths are appended in the order of the tensors, and for the traces
            // that order is what numbers them.
            Configuration jtraces{Json::arrayValue}, jtracedata{Json::arrayValue};
            ITensor::vector trace_tens, data_tens;

            void add_trace(ITensor::pointer ten, const std::string& path) {
                trace_tens.push_back(std::move(ten));
                jtraces.append(path);
            }
            // Lists only the dataset tensor's path; its array tensors are reached through that
            // tensor's own "arrays" map.
            void add_dataset(const PointCloud::Dataset& ds, const std::string& path) {
                auto tens = as_tensors(ds, path);
                data_tens.insert(data_tens.end(), tens.begin(), tens.end());
                jtracedata.append(path);
            }
        };

        // Covers what does not depend on the layout; as_tensors() adds the "traces" and
        // "tracedata" lists once the tensors exist. "tags" are the tags of the frame itself, while
        // trace tags go into the datasets.
        Configuration frame_metadata(const IFrame& frame, const std::string& datapath) {
            Configuration md(Json::objectValue);
            md["datatype"] = "frame";
            md["datapath"] = datapath;
            md["ident"] = frame.ident();
            md["time"] = frame.time();
            md["tick"] = frame.tick();
            Configuration jtags(Json::arrayValue);
            for (const auto& tag : frame.frame_tags())
                jtags.append(tag);
            md["tags"] = jtags;
            md["masks"] = as_config(frame.masks());
            return md;
        }

        /// The traces of a trace tag, in tag order. Unlike tagged_traces(), the empty tag is
        /// a tag like any other here.
        ITrace::vector traces_of_tag(const IFrame& frame, const ITrace::vector& traces,
                                     const std::string& tag) {
            // Copies pointers, not samples, and keeps the order and any repeats of the tag's
            // indices. An index past the traces would read outside the vector, so it raises.
            ITrace::vector ret;
            const auto& indices = frame.tagged_traces(tag);
            ret.reserve(indices.size());
            for (size_t ind : indices) {
                if (ind >= traces.size()) {
                    raise<ValueError>("trace tag \"%s\" holds index %d of a frame of %d traces",
                                      tag, ind, traces.size());
                }
                ret.push_back(traces[ind]);
            }
            return ret;
        }

        /// One dense tensor and one dataset ("chid", "index" o..o+n-1, "summary") per tag.
        void write_tagged(const IFrame& frame, const ITrace::vector& all, const std::string& tpath,
                          const std::string& dpath, bool truncate,
                          const sample_transform_t& transform, FrameParts& parts) {
            // offset is the number of traces written by earlier tags, which is where the reader's
            // numbering will stand. A tag with 3 traces gets indices 0 to 2 and a following one
            // with 2 traces gets 3 and 4. These are numbers in the written frame, not in the
            // source: a trace under two tags is written twice, and one without a tag is not
            // written.
            size_t offset = 0;
            for (const auto& tag : frame.trace_tags()) {
                const ITrace::vector traces = traces_of_tag(frame, all, tag);
                const std::string path = join_datapath(tpath, tag);
                parts.add_trace(as_trace_tensor(traces, path, truncate, transform), path);

                const size_t ntr = traces.size();
                PointCloud::Dataset ds;
                ds.metadata()["tag"] = tag;
                // Each tag brings its own channels, since this layout has no tagless dataset.
                ds.add("chid", PointCloud::Array(channels(traces, false)));
                std::vector<size_t> index(ntr);
                for (size_t ind = 0; ind < ntr; ++ind)
                    index[ind] = offset + ind;
                ds.add("index", PointCloud::Array(index));
                // A summary is written only when it has one value per trace of the tag; otherwise
                // the dataset goes without.
                const auto& summary = frame.trace_summary(tag);
                if (!summary.empty() && summary.size() == ntr) {
                    ds.add("summary", PointCloud::Array(summary));
                }
                parts.add_dataset(ds, join_datapath(dpath, tag));
                offset += ntr;
            }
        }

        /// One trace tensor per trace, at tpath joined with its position.
        void write_sparse(const ITrace::vector& traces, const std::string& tpath, bool truncate,
                          const sample_transform_t& transform, FrameParts& parts) {
            // The list of paths is built before the tensors so that its entries lie
            // together in memory, which readers walking it over many traces rely on.
            for (size_t ind = 0; ind < traces.size(); ++ind)
                parts.jtraces.append(join_datapath(tpath, std::to_string(ind)));
            parts.trace_tens.reserve(traces.size());
            std::string path; // reused: one allocation for all paths
            size_t ind = 0;
            // Paths and traces are walked in step, which holds because jtraces was empty before
            // this function filled it.
            for (const auto& jpath : parts.jtraces) {
                const char *pbeg = nullptr, *pend = nullptr;
                // getString() gives the bounds of the text inside the JSON value, so no temporary
                // string is made for each trace.
                jpath.getString(&pbeg, &pend);
                path.assign(pbeg, pend);
                parts.trace_tens.push_back(
                    as_trace_tensor(traces[ind++], path, truncate, transform));
            }
        }

        /// The tagless "_" dataset of channels, then one dataset per tag ("index",
        /// "summary").
        void write_trace_datasets(const IFrame& frame, const ITrace::vector& traces,
                                  const std::string& dpath, FrameParts& parts) {
            // This dataset has to be listed first: the reader looks ahead at the first entry for
            // the channels. It gets no "tag" metadata, which is how it is told from those of the
            // tags, even one with an empty tag.
            PointCloud::Dataset chds;
            chds.add("chid", PointCloud::Array(channels(traces, false)));
            parts.add_dataset(chds, join_datapath(dpath, "_"));
            for (const auto& tag : frame.trace_tags()) {
                // Here indices are positions in the frame's own trace vector, and the tensors keep
                // that order in both layouts that use this function. Each one is checked before
                // writing because the reader refuses an index out of range.
                const auto& indices = frame.tagged_traces(tag);
                for (size_t ind : indices) {
                    if (ind >= traces.size()) {
                        raise<ValueError>("trace tag \"%s\" holds index %d of a frame of %d "
                                          "traces",
                                          tag, ind, traces.size());
                    }
                }
                PointCloud::Dataset ds;
                ds.metadata()["tag"] = tag;
                ds.add("index", PointCloud::Array(indices));
                const auto& summary = frame.trace_summary(tag);
                // A summary is written whatever its length, as long as it is not empty.
                if (!summary.empty()) ds.add("summary", PointCloud::Array(summary));
                parts.add_dataset(ds, join_datapath(dpath, tag));
            }
        }

        /// Refuse tensors of which two share a datapath: the later would hide the earlier
        /// from every reader (trace tags such as "_", or "a" beside "/a").
        void check_unique_datapaths(const ITensor::vector& tens, const std::string& datapath) {
            std::unordered_map<std::string, size_t> seen;
            seen.reserve(tens.size());
            for (size_t ind = 0; ind < tens.size(); ++ind) {
                // The static_cast relies on every tensor passed in having been made in this code
                // as a SimpleTensor with a "datapath" in its metadata. Adding another kind of
                // tensor to the frame would break it.
                const auto* simple = static_cast<const SimpleTensor*>(tens[ind].get());
                const std::string path = (*simple->metadata_view())["datapath"].asString();
                if (!seen.emplace(path, ind).second) {
                    raise<ValueError>("frame at \"%s\" cannot be written: two of its tensors "
                                      "would share the datapath \"%s\" (check its trace tags)",
                                      datapath, path);
                }
            }
        }

    } // namespace

    ITensor::vector as_tensors(IFrame::pointer frame, const std::string& datapath,
                               FrameTensorMode mode, bool truncate, sample_transform_t transform) {
        if (!frame) raise<ValueError>("null frame given for frame tensors at \"%s\"", datapath);
        Configuration md = frame_metadata(*frame, datapath);
        const std::string tpath = datapath + "/traces";
        const std::string dpath = datapath + "/tracedata";
        static const ITrace::vector no_traces;
        // tv keeps the trace vector alive while traces refers to it. A frame without a vector is
        // written as one without traces; the static empty vector gives the reference something to
        // bind to without a copy.
        const auto tv = frame->traces();
        const ITrace::vector& traces = tv ? *tv : no_traces;

        FrameParts parts;
        if (mode == FrameTensorMode::tagged) {
            write_tagged(*frame, traces, tpath, dpath, truncate, transform, parts);
        }
        else {
            if (mode == FrameTensorMode::unified) {
                // The tensor sits at the "traces" path itself, with no component joined on, and
                // its row k is trace k of the frame.
                parts.add_trace(as_trace_tensor(traces, tpath, truncate, transform), tpath);
            }
            else {
                write_sparse(traces, tpath, truncate, transform, parts);
            }
            write_trace_datasets(*frame, traces, dpath, parts);
        }
        // The lists are moved only now, after the last dataset has been appended.
        md["traces"] = std::move(parts.jtraces);
        md["tracedata"] = std::move(parts.jtracedata);

        ITensor::vector ret;
        ret.reserve(1 + parts.trace_tens.size() + parts.data_tens.size());
        // Made with empty metadata and filled by a move, since the constructor argument would be a
        // second copy of a path list that can be long.
        auto ften = std::make_shared<SimpleTensor>(Configuration());
        ften->metadata() = std::move(md);
        ret.push_back(std::move(ften));
        ret.insert(ret.end(), parts.trace_tens.begin(), parts.trace_tens.end());
        ret.insert(ret.end(), parts.data_tens.begin(), parts.data_tens.end());
        // Checked before returning, so a clash of paths yields an exception and no partial result.
        check_unique_datapaths(ret, datapath);
        return ret;
    }

    namespace {

        /// The frame tensor's metadata, checked.
        struct FrameHeader {
            int ident{0};
            double time{0}, tick{0};
            std::vector<std::string> tags, tracedata;
            // Points into the metadata handed to read_header(), so that metadata must live as long
            // as the header is used.
            const Configuration* traces{nullptr}; // an array of datapaths, or null
            Waveform::ChannelMaskMap cmm;
        };

        /// The entries of a list of datapaths; each must be a string listed once.
        std::vector<std::string> datapath_list(const Configuration& fmd, const char* key,
                                               const char* malformed_list,
                                               const char* malformed_entry) {
            // A missing or null list is an empty one. The messages for a bad list and a bad entry
            // come from the caller, while a path listed twice names the key.
            std::vector<std::string> ret;
            const Configuration& jlist = fmd[key];
            if (jlist.isNull()) return ret;
            if (!jlist.isArray()) raise<ValueError>("%s", malformed_list);
            ret.reserve(jlist.size());
            std::unordered_map<std::string, size_t> seen;
            for (const auto& jpath : jlist) {
                if (!jpath.isString()) raise<ValueError>("%s", malformed_entry);
                ret.push_back(jpath.asString());
                if (!seen.emplace(ret.back(), ret.size()).second) {
                    raise<ValueError>("frame tensor lists \"%s\" twice in \"%s\"", ret.back(), key);
                }
            }
            return ret;
        }

        // Gathers the values that do not need other tensors, so a malformed header fails before
        // any trace is read. Missing keys take defaults: 0 for the numbers and empty lists.
        FrameHeader read_header(const Configuration& fmd, const std::string& where) {
            FrameHeader hdr;
            md_object(fmd, where);
            hdr.ident = md_int(fmd, "ident", where, 0);
            hdr.time = md_real(fmd, "time", where, 0.0);
            hdr.tick = md_real(fmd, "tick", where, 0.0);
            hdr.tags = md_strings(fmd, "tags", where);
            // Only the kind of the list is checked here. Its entries are checked by as_frame() as
            // it walks them, which avoids copying a path for each trace.
            const Configuration& jtraces = fmd["traces"];
            if (!jtraces.isNull() && !jtraces.isArray()) {
                raise<ValueError>("malformed traces in frame tensor");
            }
            hdr.traces = jtraces.isArray() ? &jtraces : nullptr;
            hdr.tracedata = datapath_list(fmd, "tracedata", "malformed tracedata in frame tensor",
                                          "malformed tracedata datapath in frame tensor");
            // A "cmm" that is not null wins over "masks", the key frame_metadata() writes. With
            // neither present the map is empty.
            const Configuration& jcmm =
                fmd.isMember("cmm") && !fmd["cmm"].isNull() ? fmd["cmm"] : fmd["masks"];
            hdr.cmm = as_cmm(jcmm);
            return hdr;
        }

        /// Whether a tracedata dataset carries a tag: a "tag" key that is not null, the
        /// empty string included. The tagless dataset has none.
        bool has_tag(const PointCloud::Dataset& ds) {
            const Configuration& md = ds.metadata();
            return md.isObject() && md.isMember("tag") && !md["tag"].isNull();
        }

        /// The entries of the "chid" and "index" arrays of the tracedata datasets as far as
        /// their tensors' bytes back them, each array tensor counted once; datasets that are
        /// amiss count nothing. Bounds the traces of zero-length rows, which no sample bytes
        /// back.
        size_t backed_entries(const TensorIndex& ti, const std::vector<std::string>& dspaths) {
            // Tensors are counted by position, so listing the same array again does not raise the
            // bound. A "chid" of 400 bytes in 4-byte elements adds 100, and an "index" of 800
            // bytes in 8-byte elements adds another 100.
            std::unordered_set<size_t> counted;
            size_t sum = 0;
            for (const auto& dspath : dspaths) {
                // find() and position() are used because they do not raise: this only counts, and
                // the dataset reader reports what is wrong.
                const ITensor* top = ti.find(dspath);
                if (!top) continue;
                Configuration holder;
                const Configuration& md = metadata_of(*top, holder);
                if (!md.isObject() || !md["arrays"].isObject()) continue;
                for (const char* name : {"chid", "index"}) {
                    const Configuration& jpath = md["arrays"][name];
                    if (!jpath.isString()) continue;
                    const size_t pos = ti.position(jpath.asString());
                    if (pos == TensorIndex::npos || !counted.insert(pos).second) continue;
                    const ITensor& arr = *ti.tensors()[pos];
                    // An element size of 0 would divide by zero, so such a tensor adds nothing.
                    if (arr.element_size()) sum += arr.size() / arr.element_size();
                }
            }
            return sum;
        }

        /// Claim the array tensors of a tracedata dataset: no two datasets may share one,
        /// since each would copy it again.
        void claim_arrays(const TensorIndex& ti, const std::string& dspath,
                          std::unordered_set<size_t>& claimed) {
            // claimed is carried from one dataset to the next by as_frame(). Two names of one
            // dataset that lead to the same array are refused as well, since the second insert
            // fails just the same.
            const ITensor* top = ti.find(dspath);
            if (!top) return; // reported by the dataset reader
            Configuration holder;
            const Configuration& md = metadata_of(*top, holder);
            if (!md.isObject() || !md["arrays"].isObject()) return;
            for (const auto& jpath : md["arrays"]) {
                if (!jpath.isString()) continue;
                const size_t pos = ti.position(jpath.asString());
                // A path without a tensor is passed over here; as_dataset() raises KeyError for
                // it.
                if (pos != TensorIndex::npos && !claimed.insert(pos).second) {
                    raise<ValueError>("tracedata at \"%s\" shares the array at \"%s\" with "
                                      "another dataset",
                                      dspath, jpath.asString());
                }
            }
        }

        /// The traces of one trace tensor, appended to out; trace number k of the frame gets
        /// channel chans[k] when k < chans.size(). unbacked counts the rows read so far that
        /// have no samples, limited by backing() (called once, when first needed).
        void read_trace_tensor(const ITensor& ten, const std::string& path,
                               const sample_transform_t& transform, PointCloud::Span<int> chans,
                               size_t& unbacked, const std::function<size_t()>& backing,
                               size_t& backing_cache, ITrace::vector& out) {
            Configuration holder;
            const Configuration& md = metadata_of(ten, holder);
            const int tbin = md_int(md, "tbin", path, 0);
            const auto* simple = dynamic_cast<const SimpleTensor*>(&ten);
            // Only a tensor that is not a SimpleTensor needs its shape copied, and shape_holder
            // keeps that copy alive for the reference.
            ITensor::shape_t shape_holder;
            if (!simple) shape_holder = ten.shape();
            const ITensor::shape_t& shape = simple ? simple->shape_view() : shape_holder;
            // A shape of {n} is one row of n ticks, and {r, n} is r rows. Both come from the
            // writer, the first from the sparse layout and the second from the dense tensors.
            if (shape.empty() || shape.size() > 2) raise<ValueError>("bad trace array shape");
            const size_t nrows = shape.size() == 1 ? 1 : shape[0];
            const size_t ncols = shape.back();
            // ncols is tested alone first, so that converting it to long and adding tbin cannot
            // overflow.
            if (ncols > size_t(std::numeric_limits<int>::max()) ||
                long(tbin) + long(ncols) > long(std::numeric_limits<int>::max())) {
                raise<ValueError>("trace tensor at \"%s\" with \"tbin\" %d and %d ticks ends "
                                  "beyond the int range of ticks",
                                  path, tbin, ncols);
            }
            // Rows without samples need no bytes, so a shape such as {1000000000, 0} would pass
            // the size check and still make that many traces. Their total over the frame is held
            // to the number of entries in the tracedata. A {0} shape is a single trace and is not
            // counted.
            if (!ncols && shape.size() == 2 && nrows) {
                // The largest size_t means "not counted yet", so the datasets are looked through
                // only if a frame has such rows, and then once.
                if (backing_cache == size_t(-1)) backing_cache = backing();
                // The first test keeps the sum in the second from being made with a huge nrows,
                // which could wrap.
                if (nrows > backing_cache || unbacked + nrows > backing_cache) {
                    raise<ValueError>("trace tensor at \"%s\" declares %d traces without "
                                      "samples, more than its frame's tracedata holds (%d)",
                                      path, nrows, backing_cache);
                }
                unbacked += nrows;
            }
            // The element types of "i2" and "f4", compared without making their strings.
            const std::type_info& type = ten.element_type();
            if (type == typeid(short)) {
                read_trace_rows<short>(ten, path, tbin, nrows, ncols, transform, chans, out);
            }
            else if (type == typeid(float)) {
                read_trace_rows<float>(ten, path, tbin, nrows, ncols, transform, chans, out);
            }
            else {
                raise<ValueError>("bad numeric type for trace");
            }
        }

        /// The channels of a tagless first tracedata dataset, read ahead so that each trace
        /// is made with its channel. Any failure is left to the reading of the tracedata, so
        /// that errors keep their order.
        bool read_early_channels(const TensorIndex& ti, const FrameHeader& hdr,
                                 PointCloud::Dataset& first_ds, PointCloud::Span<int>& chans) {
            // Returns whether first_ds was read, not whether channels were found: as_frame() uses
            // the dataset instead of reading it again. On a ValueError the later, normal reading
            // meets the same trouble and raises it.
            if (hdr.tracedata.empty()) return false;
            try {
                first_ds = as_dataset(ti, hdr.tracedata[0], false);
            }
            catch (const ValueError&) {
                return false;
            }
            // chans stays empty for a tagged dataset or one without a 4-byte "chid", and the
            // traces then start with channel -1.
            if (!has_tag(first_ds)) {
                auto chid = first_ds.get("chid");
                if (chid && chid->element_size() == 4) chans = chid->elements<int>();
            }
            return true;
        }

        /// Channels of the tagless dataset: one per trace.
        void apply_tagless(const PointCloud::Dataset& ds, const std::string& dspath, bool early,
                           const std::function<SimpleTrace&(size_t)>& trace_at, size_t ntraces) {
            auto chid = ds.get("chid");
            if (!chid) {
                raise<ValueError>("tagless tracedata at \"%s\" has no chid array", dspath);
            }
            check_element_size(*chid, 4);
            const auto chans = chid->elements<int>();
            // Checked even when the channels were used early. A list that was too short would have
            // left the last traces at -1, and this is where that is noticed.
            if (chans.size() != ntraces) {
                raise<ValueError>("tagless tracedata chid array size=%d mismatch with "
                                  "traces=%d",
                                  chans.size(), ntraces);
            }
            if (early) return; // the traces were made with these channels
            for (size_t ind = 0; ind < ntraces; ++ind)
                trace_at(ind).set_channel(chans[ind]);
        }

        /// A tag's indices, summary and, when present, channels.
        void apply_tagged(const PointCloud::Dataset& ds, const std::string& dspath,
                          const std::string& tag, SimpleFrame& frame,
                          const std::function<SimpleTrace&(size_t)>& trace_at, size_t ntraces) {
            // Indices count traces over the whole frame. All of them are checked before any trace
            // is changed or tagged.
            auto index = ds.get("index");
            if (!index) raise<ValueError>("tagged tracedata has no index for tag %s", tag);
            check_element_size(*index, 8);
            const auto indices = index->elements<size_t>();
            for (size_t ind = 0; ind < indices.size(); ++ind) {
                if (indices[ind] >= ntraces) {
                    raise<ValueError>("tagged tracedata at \"%s\": index %d for tag \"%s\" is "
                                      "out of range of %d traces",
                                      dspath, indices[ind], tag, ntraces);
                }
            }
            // Stays empty when the dataset has no summary, as the writer leaves out empty ones.
            IFrame::trace_summary_t summary;
            if (auto jsum = ds.get("summary")) {
                check_element_size(*jsum, 8);
                summary = jsum->elements<double>().to_vector();
            }
            // Present in the tagged layout, where the traces were made with channel -1 and get
            // their channels here. Datasets of the other layouts have no "chid", and their traces
            // keep what the tagless dataset gave. Should an index occur twice, its later channel
            // stands.
            if (auto chid = ds.get("chid")) {
                check_element_size(*chid, 4);
                const auto chans = chid->elements<int>();
                if (chans.size() != indices.size()) {
                    raise<ValueError>("tagged tracedata chid array size mismatch");
                }
                for (size_t ind = 0; ind < indices.size(); ++ind)
                    trace_at(indices[ind]).set_channel(chans[ind]);
            }
            frame.tag_traces(tag, indices.to_vector(), summary);
        }

    } // namespace

    IFrame::pointer as_frame(const TensorIndex& ti, const std::string& datapath,
                             sample_transform_t transform) {
        // As ti.at(datapath, "frame"), reading the (possibly large) metadata only once.
        const auto ften = datapath.empty() ? ti.at_of("frame") : ti.at(datapath, "frame");
        // hdr.traces points into fmd, which refers either to the tensor held by ften or to this
        // holder, so all three have to stay in scope until the traces are read.
        Configuration fmd_holder;
        const Configuration& fmd = metadata_of(*ften, fmd_holder);
        const std::string where = datapath.empty() ? md_string(fmd, "datapath", "frame") : datapath;
        const FrameHeader hdr = read_header(fmd, where);

        // early_chans takes its elements from this dataset, so they are used only until first_ds
        // is moved away below; after that just its emptiness is tested.
        PointCloud::Dataset first_ds;
        PointCloud::Span<int> early_chans;
        const bool have_first = read_early_channels(ti, hdr, first_ds, early_chans);

        ITrace::vector traces;
        // Counts trace tensors, not rows. It is exact for the sparse layout and only a first guess
        // for the dense ones.
        traces.reserve(hdr.traces ? hdr.traces->size() : 0);
        // Both carry over from one trace tensor to the next: unbacked adds up over the frame, and
        // backing_cache keeps the limit once it is known.
        size_t unbacked = 0, backing_cache = size_t(-1);
        auto backing = [&]() { return backed_entries(ti, hdr.tracedata); };
        if (hdr.traces) {
            std::string path; // reused: one allocation for all paths
            // Marks tensors by position in the index, so a tensor is read at most once and its
            // samples cannot be multiplied by a long list. The order of this walk sets the trace
            // numbers.
            std::vector<bool> seen(ti.tensors().size(), false);
            for (const auto& jpath : *hdr.traces) {
                const char *pbeg = nullptr, *pend = nullptr;
                if (!jpath.isString() || !jpath.getString(&pbeg, &pend)) {
                    raise<ValueError>("malformed trace datapath in frame tensor");
                }
                path.assign(pbeg, pend);
                const size_t pos = ti.position(path);
                if (pos == TensorIndex::npos) {
                    raise<KeyError>("no tensor at datapath \"%s\"", path);
                }
                if (seen[pos]) {
                    raise<ValueError>("frame tensor lists \"%s\" twice in \"traces\"", path);
                }
                seen[pos] = true;
                read_trace_tensor(*ti.tensors()[pos], path, transform, early_chans, unbacked,
                                  backing, backing_cache, traces);
            }
        }

        // The size has to be taken before the vector is moved from on the next line.
        const size_t ntraces = traces.size();
        auto shared = std::make_shared<const ITrace::vector>(std::move(traces));
        // This reader made every trace as a SimpleTrace and nobody else sees them yet.
        const std::function<SimpleTrace&(size_t)> trace_at = [&shared](size_t ind) -> SimpleTrace& {
            return const_cast<SimpleTrace&>(static_cast<const SimpleTrace&>(*(*shared)[ind]));
        };
        auto frame = std::make_shared<SimpleFrame>(hdr.ident, hdr.time, shared, hdr.tick, hdr.cmm);

        bool first = true;
        std::unordered_set<size_t> claimed;
        for (const auto& dspath : hdr.tracedata) {
            // Done before the dataset is read, so a shared array raises before it is copied a
            // second time.
            claim_arrays(ti, dspath, claimed);
            // The dataset read ahead is reused for the first entry; if that reading failed, it is
            // read here and its error now surfaces.
            const auto ds =
                first && have_first ? std::move(first_ds) : as_dataset(ti, dspath, false);
            // Must be worked out before first is cleared. It tells apply_tagless() that the traces
            // already carry the channels, leaving only the checks.
            const bool early = first && !early_chans.empty();
            first = false;
            if (has_tag(ds)) {
                const std::string tag = md_string(ds.metadata(), "tag", dspath);
                apply_tagged(ds, dspath, tag, *frame, trace_at, ntraces);
            }
            else {
                apply_tagless(ds, dspath, early, trace_at, ntraces);
            }
        }
        for (const auto& tag : hdr.tags)
            frame->tag_frame(tag);
        return frame;
    }

    // Builds an index for this call; to read several frames from the same tensors, make one
    // TensorIndex and pass it.
    IFrame::pointer as_frame(const ITensor::vector& tens, const std::string& datapath,
                             sample_transform_t transform) {
        TensorIndex ti(tens);
        return as_frame(ti, datapath, std::move(transform));
    }

    // JSON object keys are strings, so the channel number is written as text: channel 5 with the
    // range 10 to 20 becomes {"5": [[10, 20]]}.
    Configuration as_config(const Waveform::ChannelMasks& cms) {
        Configuration ret(Json::objectValue);
        for (const auto& [chan, ranges] : cms) {
            Configuration jranges(Json::arrayValue);
            for (const auto& range : ranges) {
                Configuration pair(Json::arrayValue);
                pair.append(range.first);
                pair.append(range.second);
                jranges.append(pair);
            }
            ret[std::to_string(chan)] = jranges;
        }
        return ret;
    }

    // Adds the outer level, mask name to channels; a mask without channels is kept as {}.
    Configuration as_config(const Waveform::ChannelMaskMap& cmm) {
        Configuration ret(Json::objectValue);
        for (const auto& [name, cms] : cmm)
            ret[name] = as_config(cms);
        return ret;
    }

    // Undoes as_config(). Null gives an empty map, and any level of the wrong kind raises with the
    // mask named where it is known.
    Waveform::ChannelMaskMap as_cmm(const Configuration& jcmm) {
        Waveform::ChannelMaskMap ret;
        if (jcmm.isNull()) return ret;
        if (!jcmm.isObject()) raise<ValueError>("malformed channel mask map");
        for (const auto& name : jcmm.getMemberNames()) {
            const Configuration& jcms = jcmm[name];
            if (!jcms.isObject()) {
                raise<ValueError>("malformed channel masks of mask \"%s\"", name);
            }
            // Creates the entry even when the mask has no channels, so an empty mask survives
            // writing and reading.
            auto& cms = ret[name];
            for (const auto& chkey : jcms.getMemberNames()) {
                // strtol() sets errno on overflow but does not clear it on success, so a value
                // left from an earlier call would look like a failure. end stays at the start of
                // the key when there is no number, and the int limits are tested because long may
                // be wider.
                errno = 0;
                char* end = nullptr;
                const long chan = std::strtol(chkey.c_str(), &end, 10);
                if (end == chkey.c_str() || errno == ERANGE ||
                    chan < std::numeric_limits<int>::min() ||
                    chan > std::numeric_limits<int>::max()) {
                    raise<ValueError>("malformed channel \"%s\" of mask \"%s\"", chkey, name);
                }
                const Configuration& jranges = jcms[chkey];
                if (!jranges.isArray()) {
                    raise<ValueError>("malformed mask ranges of mask \"%s\" channel %s: %s", name,
                                      chkey, json_excerpt(jranges));
                }
                // Ranges are appended to what the channel already has, so keys such as "5" and
                // "05", which give the same number, have their ranges joined.
                auto& ranges = cms[int(chan)];
                for (const auto& jrange : jranges) {
                    // The size is tested before the elements are looked at. The first two numbers
                    // make the range, and further elements of the array are passed over.
                    if (!jrange.isArray() || jrange.size() < 2 || !jrange[0].isInt() ||
                        !jrange[1].isInt()) {
                        raise<ValueError>("malformed mask range of mask \"%s\" channel %s", name,
                                          chkey);
                    }
                    ranges.emplace_back(jrange[0].asInt(), jrange[1].asInt());
                }
            }
        }
        return ret;
    }

} // namespace Veltrane::Aux::TensorDM
