#include "VeltraneAux/TensorDMframe.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/TensorDMdataset.h"
#include "VeltraneUtil/Exceptions.h"

#include <boost/iterator/transform_iterator.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    using TensorDM::sample_transform_t;

    /// Truncate toward zero into a 16-bit integer, saturating out-of-range values and
    /// mapping NaN to 0.
    inline short truncate_i2(float val) {
        float clamped = val == val ? val : 0.0f;
        clamped = clamped < -32768.0f ? -32768.0f : clamped;
        clamped = clamped > 32767.0f ? 32767.0f : clamped;
        return static_cast<short>(clamped);
    }

    /// Write n transformed samples of src to dst as f4 or (truncate) i2.
    void store_samples(const float* src, size_t n, std::byte* dst, bool truncate,
                       const sample_transform_t& transform) {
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
            std::memcpy(out, src, n * sizeof(float));
        }
    }

    std::shared_ptr<SimpleTensor> make_trace_tensor(const ITensor::shape_t& shape, bool truncate,
                                                    Configuration&& md) {
        std::shared_ptr<SimpleTensor> ten;
        if (truncate) {
            ten = std::make_shared<SimpleTensor>(shape, static_cast<const short*>(nullptr));
        }
        else {
            ten = std::make_shared<SimpleTensor>(shape, static_cast<const float*>(nullptr));
        }
        ten->metadata() = std::move(md);
        return ten;
    }

    Configuration trace_metadata(const std::string& dpath, int tbin) {
        Configuration md(Json::objectValue);
        md["datatype"] = "trace";
        md["datapath"] = dpath;
        md["tbin"] = tbin;
        return md;
    }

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
        if (need && reinterpret_cast<std::uintptr_t>(bytes) % alignof(T)) {
            aligned.resize(nrows * ncols);
            std::memcpy(aligned.data(), bytes, need);
            bytes = reinterpret_cast<const std::byte*>(aligned.data());
        }
        const T* data = need ? reinterpret_cast<const T*>(bytes) : nullptr;
        auto tofloat = [&transform](T val) { return transform(static_cast<float>(val)); };
        for (size_t row = 0; row < nrows; ++row) {
            const T* beg = data ? data + row * ncols : nullptr;
            const T* end = beg ? beg + ncols : nullptr;
            ITrace::ChargeSequence charge;
            if (!beg) {
                // zero columns
            }
            else if (transform) {
                charge.assign(boost::make_transform_iterator(beg, tofloat),
                              boost::make_transform_iterator(end, tofloat));
            }
            else {
                charge.assign(beg, end);
            }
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

    FrameTensorMode frame_tensor_mode(const std::string& name) {
        if (name == "unified") return FrameTensorMode::unified;
        if (name == "tagged") return FrameTensorMode::tagged;
        return FrameTensorMode::sparse;
    }

    ITensor::pointer as_trace_tensor(const ITrace::vector& traces, const std::string& dpath,
                                     bool truncate, sample_transform_t transform) {
        if (traces.empty()) {
            return make_trace_tensor({0, 0}, truncate, trace_metadata(dpath, 0));
        }
        const size_t ntraces = traces.size();
        const channel_list chans = channels(traces, false);
        const auto [tbeg, tend] = tbin_range(traces);
        const size_t ncols = tend > tbeg ? size_t(tend - tbeg) : 0;

        // Each channel paints the row of its last trace, as fill() does.
        std::unordered_map<int, size_t> lastrow;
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
            std::vector<size_t> next(start.begin(), start.end() - 1);
            for (size_t ind = 0; ind < ntraces; ++ind)
                order[next[rowof[ind]]++] = ind;
        }

        auto ten = make_trace_tensor({ntraces, ncols}, truncate, trace_metadata(dpath, tbeg));
        std::byte* store = ten->store().data();
        const size_t rowbytes = ncols * (truncate ? sizeof(short) : sizeof(float));

        std::vector<float> rowbuf(ncols);
        for (size_t row = 0; row < ntraces; ++row) {
            std::fill(rowbuf.begin(), rowbuf.end(), 0.0f);
            for (size_t at = start[row]; at < start[row + 1]; ++at) {
                const ITrace& trace = *traces[order[at]];
                const auto& charge = trace.charge();
                const long delta = long(trace.tbin()) - long(tbeg);
                const size_t skip = delta < 0 ? size_t(-delta) : 0;
                const size_t col = delta > 0 ? size_t(delta) : 0;
                if (skip >= charge.size() || col >= ncols) continue;
                const size_t count = std::min(charge.size() - skip, ncols - col);
                const float* src = charge.data() + skip;
                float* dst = rowbuf.data() + col;
                for (size_t ind = 0; ind < count; ++ind)
                    dst[ind] += src[ind];
            }
            if (ncols)
                store_samples(rowbuf.data(), ncols, store + row * rowbytes, truncate, transform);
        }
        return ten;
    }

    ITensor::pointer as_trace_tensor(ITrace::pointer trace, const std::string& dpath, bool truncate,
                                     sample_transform_t transform) {
        if (!trace) raise<ValueError>("null trace given for trace tensor at \"%s\"", dpath);
        const auto& charge = trace->charge();
        Configuration md = trace_metadata(dpath, trace->tbin());
        if (!truncate && !transform) {
            auto ten =
                std::make_shared<SimpleTensor>(ITensor::shape_t{charge.size()}, charge.data());
            ten->metadata() = std::move(md);
            return ten;
        }
        auto ten = make_trace_tensor({charge.size()}, truncate, std::move(md));
        if (!charge.empty()) {
            store_samples(charge.data(), charge.size(), ten->store().data(), truncate, transform);
        }
        return ten;
    }

    ITensor::vector as_tensors(IFrame::pointer frame, const std::string& datapath,
                               FrameTensorMode mode, bool truncate, sample_transform_t transform) {
        if (!frame) raise<ValueError>("null frame given for frame tensors at \"%s\"", datapath);

        Configuration md(Json::objectValue);
        md["datatype"] = "frame";
        md["datapath"] = datapath;
        md["ident"] = frame->ident();
        md["time"] = frame->time();
        md["tick"] = frame->tick();
        Configuration jtags(Json::arrayValue);
        for (const auto& tag : frame->frame_tags())
            jtags.append(tag);
        md["tags"] = jtags;
        md["masks"] = as_config(frame->masks());
        Configuration jtraces(Json::arrayValue), jtracedata(Json::arrayValue);

        const std::string tpath = datapath + "/traces";
        const std::string dpath = datapath + "/tracedata";

        ITensor::vector trace_tens, data_tens;
        auto add_dataset = [&](const PointCloud::Dataset& ds, const std::string& path) {
            auto tens = as_tensors(ds, path);
            data_tens.insert(data_tens.end(), tens.begin(), tens.end());
            jtracedata.append(path);
        };

        if (mode == FrameTensorMode::tagged) {
            size_t offset = 0;
            for (const auto& tag : frame->trace_tags()) {
                const ITrace::vector traces = tagged_traces(frame, tag);
                const std::string path = join_datapath(tpath, tag);
                trace_tens.push_back(as_trace_tensor(traces, path, truncate, transform));
                jtraces.append(path);

                const size_t ntr = traces.size();
                PointCloud::Dataset ds;
                ds.metadata()["tag"] = tag;
                ds.add("chid", PointCloud::Array(channels(traces, false)));
                std::vector<size_t> index(ntr);
                for (size_t ind = 0; ind < ntr; ++ind)
                    index[ind] = offset + ind;
                ds.add("index", PointCloud::Array(index));
                const auto& summary = frame->trace_summary(tag);
                if (!summary.empty() && summary.size() == ntr) {
                    ds.add("summary", PointCloud::Array(summary));
                }
                add_dataset(ds, join_datapath(dpath, tag));
                offset += ntr;
            }
        }
        else {
            static const ITrace::vector no_traces;
            const auto tv = frame->traces();
            const ITrace::vector& traces = tv ? *tv : no_traces;
            if (mode == FrameTensorMode::unified) {
                trace_tens.push_back(as_trace_tensor(traces, tpath, truncate, transform));
                jtraces.append(tpath);
            }
            else {
                // The list of paths is built before the tensors so that its entries lie
                // together in memory, which readers walking it over many traces rely on.
                for (size_t ind = 0; ind < traces.size(); ++ind)
                    jtraces.append(join_datapath(tpath, std::to_string(ind)));
                trace_tens.reserve(traces.size());
                std::string path; // reused: one allocation for all paths
                size_t ind = 0;
                for (const auto& jpath : jtraces) {
                    const char *pbeg = nullptr, *pend = nullptr;
                    jpath.getString(&pbeg, &pend);
                    path.assign(pbeg, pend);
                    trace_tens.push_back(as_trace_tensor(traces[ind++], path, truncate, transform));
                }
            }
            PointCloud::Dataset chds;
            chds.add("chid", PointCloud::Array(channels(traces, false)));
            add_dataset(chds, join_datapath(dpath, "_"));
            for (const auto& tag : frame->trace_tags()) {
                PointCloud::Dataset ds;
                ds.metadata()["tag"] = tag;
                ds.add("index", PointCloud::Array(frame->tagged_traces(tag)));
                const auto& summary = frame->trace_summary(tag);
                if (!summary.empty()) ds.add("summary", PointCloud::Array(summary));
                add_dataset(ds, join_datapath(dpath, tag));
            }
        }
        md["traces"] = std::move(jtraces);
        md["tracedata"] = std::move(jtracedata);

        ITensor::vector ret;
        ret.reserve(1 + trace_tens.size() + data_tens.size());
        auto ften = std::make_shared<SimpleTensor>(Configuration());
        ften->metadata() = std::move(md);
        ret.push_back(std::move(ften));
        ret.insert(ret.end(), trace_tens.begin(), trace_tens.end());
        ret.insert(ret.end(), data_tens.begin(), data_tens.end());
        return ret;
    }

    IFrame::pointer as_frame(const TensorIndex& ti, const std::string& datapath,
                             sample_transform_t transform) {
        // As ti.at(datapath, "frame"), reading the (possibly large) metadata only once.
        const auto ften = datapath.empty() ? ti.at_of("frame") : ti.at(datapath);
        Configuration fmd_holder;
        const Configuration& fmd = metadata_of(*ften, fmd_holder);
        if (!datapath.empty() && fmd["datatype"].asString() != "frame") {
            raise<KeyError>("tensor at datapath \"%s\" is not of datatype \"%s\"", datapath,
                            "frame");
        }

        // Channels usually come from a tagless tracedata dataset listed first. Read it ahead
        // so that each trace is made with its channel; any failure is left to the reading of
        // the tracedata below, so that errors keep their order.
        const Configuration& jtracedata = fmd["tracedata"];
        PointCloud::Dataset first_ds;
        bool have_first = false;
        PointCloud::Span<int> early_chans;
        if (jtracedata.isArray() && !jtracedata.empty() && jtracedata[0].isString()) {
            try {
                first_ds = as_dataset(ti, jtracedata[0].asString(), false);
                have_first = true;
                const Configuration& jtag = first_ds.metadata()["tag"];
                if (jtag.isNull() || jtag.asString().empty()) {
                    auto chid = first_ds.get("chid");
                    if (chid && chid->element_size() == 4) early_chans = chid->elements<int>();
                }
            }
            catch (const std::exception&) {
                have_first = false;
                early_chans = PointCloud::Span<int>();
            }
        }

        ITrace::vector traces;
        const Configuration& jtraces = fmd["traces"];
        traces.reserve(jtraces.isArray() ? jtraces.size() : 0);
        if (!jtraces.isNull() && !jtraces.isArray()) {
            raise<ValueError>("malformed traces in frame tensor");
        }
        std::string path; // reused: one allocation for all paths
        ITensor::shape_t shape_holder;

        // A pipeline over the trace datapaths hides the latency of the scattered tensors: the
        // index slot of the path `depth` ahead is pulled into the cache, the tensor `half`
        // ahead is looked up and its object pulled in, the metadata, shape and samples of the
        // one `quarter` ahead are pulled in, and the current one is read. Failures are raised
        // only when their entry is reached.
        struct Ahead {
            std::string_view path;
            bool valid{false};
            const ITensor* ten{nullptr};
            const SimpleTensor* simple{nullptr};
        };
        constexpr size_t depth = 16, half = depth / 2, quarter = depth / 4;
        Ahead ring[depth];
        const size_t njtraces = jtraces.size();
        auto jit = jtraces.begin();
        size_t ntaken = 0;
        auto take = [&]() {
            Ahead& ahead = ring[ntaken++ % depth];
            const char *pbeg = nullptr, *pend = nullptr;
            ahead.valid = jit->isString() && jit->getString(&pbeg, &pend);
            ahead.path = ahead.valid ? std::string_view(pbeg, size_t(pend - pbeg)) : "";
            ahead.ten = nullptr;
            ahead.simple = nullptr;
            ++jit;
        };
        auto lookup = [&](size_t ind) {
            Ahead& ahead = ring[ind % depth];
            if (!ahead.valid) return;
            ahead.ten = ti.find(std::string(ahead.path));
            if (ahead.ten) {
                __builtin_prefetch(ahead.ten);
                __builtin_prefetch(reinterpret_cast<const char*>(ahead.ten) + 64);
            }
        };
        auto warm = [&](size_t ind) {
            Ahead& ahead = ring[ind % depth];
            if (!ahead.ten) return;
            ahead.simple = dynamic_cast<const SimpleTensor*>(ahead.ten);
            if (ahead.simple) {
                __builtin_prefetch(ahead.simple->metadata_view());
                __builtin_prefetch(ahead.simple->shape_view().data());
                __builtin_prefetch(ahead.simple->data());
            }
        };
        while (ntaken < std::min(depth, njtraces))
            take();
        for (size_t ind = 0; ind < std::min(half, njtraces); ++ind)
            lookup(ind);
        for (size_t ind = 0; ind < std::min(quarter, njtraces); ++ind)
            warm(ind);

        for (size_t jind = 0; jind < njtraces; ++jind) {
            const Ahead cur = ring[jind % depth];
            if (ntaken < njtraces) take();
            if (jind + half < njtraces) lookup(jind + half);
            if (jind + quarter < njtraces) warm(jind + quarter);
            if (!cur.valid) raise<ValueError>("malformed trace datapath in frame tensor");
            path.assign(cur.path);
            const ITensor* ten = cur.ten;
            if (!ten) raise<KeyError>("no tensor at datapath \"%s\"", path);
            const SimpleTensor* simple = cur.simple;
            Configuration holder;
            const Configuration& jtbin = metadata_of(*ten, holder)["tbin"];
            const int tbin = jtbin.isNull() ? 0 : jtbin.asInt();
            if (!simple) shape_holder = ten->shape();
            const ITensor::shape_t& shape = simple ? simple->shape_view() : shape_holder;
            if (shape.empty() || shape.size() > 2) raise<ValueError>("bad trace array shape");
            const size_t nrows = shape.size() == 1 ? 1 : shape[0];
            const size_t ncols = shape.back();
            const std::string dtype = ten->dtype();
            if (dtype == "i2") {
                read_trace_rows<short>(*ten, path, tbin, nrows, ncols, transform, early_chans,
                                       traces);
            }
            else if (dtype == "f4") {
                read_trace_rows<float>(*ten, path, tbin, nrows, ncols, transform, early_chans,
                                       traces);
            }
            else {
                raise<ValueError>("bad numeric type for trace");
            }
        }

        const Configuration& jcmm =
            fmd.isMember("cmm") && !fmd["cmm"].isNull() ? fmd["cmm"] : fmd["masks"];
        const auto cmm = as_cmm(jcmm);
        const int ident = fmd["ident"].isNull() ? 0 : fmd["ident"].asInt();
        const double time = fmd["time"].isNull() ? 0.0 : fmd["time"].asDouble();
        const double tick = fmd["tick"].isNull() ? 0.0 : fmd["tick"].asDouble();

        const size_t ntraces = traces.size();
        auto shared = std::make_shared<const ITrace::vector>(std::move(traces));
        // This reader made every trace as a SimpleTrace and nobody else sees them yet.
        auto trace_at = [&shared](size_t ind) -> SimpleTrace& {
            return const_cast<SimpleTrace&>(static_cast<const SimpleTrace&>(*(*shared)[ind]));
        };
        auto frame = std::make_shared<SimpleFrame>(ident, time, shared, tick, cmm);

        if (jtracedata.isArray()) {
            bool first = true;
            for (const auto& jpath : jtracedata) {
                if (!jpath.isString()) {
                    raise<ValueError>("malformed tracedata datapath in frame tensor");
                }
                const auto ds = first && have_first ? std::move(first_ds)
                                                    : as_dataset(ti, jpath.asString(), false);
                const bool early = first && !early_chans.empty();
                first = false;
                const Configuration& jtag = ds.metadata()["tag"];
                const std::string tag = jtag.isNull() ? std::string() : jtag.asString();

                if (tag.empty()) {
                    auto chid = ds.get("chid");
                    if (!chid) {
                        raise<ValueError>("tagless tracedata at \"%s\" has no chid array",
                                          jpath.asString());
                    }
                    check_element_size(*chid, 4);
                    const auto chans = chid->elements<int>();
                    if (chans.size() != ntraces) {
                        raise<ValueError>("tagless tracedata chid array size=%d mismatch with "
                                          "traces=%d",
                                          chans.size(), ntraces);
                    }
                    if (early) continue; // the traces were made with these channels
                    for (size_t ind = 0; ind < ntraces; ++ind) {
                        trace_at(ind).set_channel(chans[ind]);
                    }
                    continue;
                }

                auto index = ds.get("index");
                if (!index) raise<ValueError>("tagged tracedata has no index for tag %s", tag);
                check_element_size(*index, 8);
                const auto indices = index->elements<size_t>();
                IFrame::trace_summary_t summary;
                if (auto jsum = ds.get("summary")) {
                    check_element_size(*jsum, 8);
                    summary = jsum->elements<double>().to_vector();
                }
                auto chid = ds.get("chid");
                if (chid) {
                    check_element_size(*chid, 4);
                    const auto chans = chid->elements<int>();
                    if (chans.size() != indices.size()) {
                        raise<ValueError>("tagged tracedata chid array size mismatch");
                    }
                    for (size_t ind = 0; ind < indices.size(); ++ind) {
                        if (indices[ind] >= ntraces) {
                            raise<ValueError>("tagged tracedata index %d for tag %s is out of "
                                              "range of %d traces",
                                              indices[ind], tag, ntraces);
                        }
                    }
                    for (size_t ind = 0; ind < indices.size(); ++ind) {
                        trace_at(indices[ind]).set_channel(chans[ind]);
                    }
                }
                frame->tag_traces(tag, indices.to_vector(), summary);
            }
        }

        const Configuration& jftags = fmd["tags"];
        if (jftags.isArray()) {
            for (const auto& jtag : jftags)
                frame->tag_frame(jtag.asString());
        }
        return frame;
    }

    IFrame::pointer as_frame(const ITensor::vector& tens, const std::string& datapath,
                             sample_transform_t transform) {
        TensorIndex ti(tens);
        return as_frame(ti, datapath, std::move(transform));
    }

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

    Configuration as_config(const Waveform::ChannelMaskMap& cmm) {
        Configuration ret(Json::objectValue);
        for (const auto& [name, cms] : cmm)
            ret[name] = as_config(cms);
        return ret;
    }

    Waveform::ChannelMaskMap as_cmm(const Configuration& jcmm) {
        Waveform::ChannelMaskMap ret;
        if (jcmm.isNull()) return ret;
        if (!jcmm.isObject()) raise<ValueError>("malformed channel mask map");
        for (const auto& name : jcmm.getMemberNames()) {
            const Configuration& jcms = jcmm[name];
            if (!jcms.isObject()) {
                raise<ValueError>("malformed channel masks of mask \"%s\"", name);
            }
            auto& cms = ret[name];
            for (const auto& chkey : jcms.getMemberNames()) {
                const int chan = static_cast<int>(std::strtol(chkey.c_str(), nullptr, 10));
                auto& ranges = cms[chan];
                for (const auto& jrange : jcms[chkey]) {
                    if (!jrange.isArray() || jrange.size() < 2) {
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
