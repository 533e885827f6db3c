/*
 * Rebuilds a frame from a tensor set whose tensors are labelled by tag and type. operator() goes
 * through the tags listed in the set's metadata, keeps those that were configured, and has
 * read_tag() check the tensors and append one trace per waveform row to a vector shared by the
 * tags. Each tag's positions in that vector are kept as a record, and the records are applied once
 * the frame exists. A missing waveform or channels tensor skips the tag with a warning, while a
 * malformed one raises an error.
 */
#include "VeltraneAux/TaggedTensorSetFrame.h"

#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorSetUnpacker.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Logging.h"
#include "VeltraneUtil/NamedFactory.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

VELTRANE_FACTORY(TaggedTensorSetFrame, Veltrane::Aux::TaggedTensorSetFrame,
                 Veltrane::ITensorSetFrame, Veltrane::IConfigurable)

using namespace Veltrane;
using namespace Veltrane::Aux;

TaggedTensorSetFrame::TaggedTensorSetFrame() {}
TaggedTensorSetFrame::~TaggedTensorSetFrame() {}

Configuration TaggedTensorSetFrame::default_configuration() const {
    Configuration cfg;
    cfg["tensors"] = Json::arrayValue;
    return cfg;
}

void TaggedTensorSetFrame::configure(const Configuration& cfg) {
    if (!cfg.isNull() && !cfg.isObject()) {
        raise<ValueError>("TaggedTensorSetFrame: configuration must be an object, got %s",
                          TensorDM::json_excerpt(cfg));
    }
    // A null configuration serves as an empty list, which leaves no tag wanted.
    const Configuration& jtens = cfg.isObject() ? cfg["tensors"] : cfg;
    if (!jtens.isNull() && !jtens.isArray()) {
        raise<ValueError>("TaggedTensorSetFrame: \"tensors\" must be a list, got %s",
                          TensorDM::json_excerpt(jtens));
    }
    auto log = Log::logger("tens", true);
    // A set, so naming a tag twice in the configuration changes nothing. It replaces the member
    // only after the whole list has been read.
    std::unordered_set<std::string> tags;
    for (const auto& entry : jtens) {
        if (!entry.isObject()) {
            raise<ValueError>("TaggedTensorSetFrame: \"tensors\" entries must be objects, got %s",
                              TensorDM::json_excerpt(entry));
        }
        const std::string tag = get<std::string>(entry, "tag", "");
        log->debug("TaggedTensorSetFrame: look for tag: \"{}\"", tag);
        tags.insert(tag);
    }
    m_tags = std::move(tags);
}

namespace {

    // Elements of the tensor available, after checking their size.
    size_t elements(const ITensor::pointer& ten, size_t elsize, const std::string& tag,
                    const char* what) {
        // The element size is the only check on the type: the bytes are later read as int32, float
        // or double without a look at the tensor's declared type.
        if (ten->element_size() != elsize) {
            raise<ValueError>("TaggedTensorSetFrame: %s tensor for tag '%s' has %d-byte elements, "
                              "want %d",
                              what, tag, ten->element_size(), elsize);
        }
        // A tensor without data counts as having no elements. The size checks of the caller then
        // refuse it whenever something has to be read, so the read loops need no null test.
        return ten->data() ? ten->size() / elsize : 0;
    }

    // Copies the bytes instead of casting the pointer, because a byte buffer need not be aligned
    // for T. The index is not checked here; check_layout() has to vouch for it.
    template <typename T> T element(const std::byte* data, size_t ind) {
        T val;
        std::memcpy(&val, data + ind * sizeof(T), sizeof(T));
        return val;
    }

    /// The traces and tag entry read from one tag's tensors.
    struct Record {
        std::string tag;
        // Indices into the trace vector of the whole frame, not row numbers within the tag.
        IFrame::trace_list_t positions;
        // Either empty or one value per position, in the same order.
        IFrame::trace_summary_t summary;
    };

    /// Check the tag's tensors against the layout; returns (nchans, nticks).
    std::pair<size_t, size_t> check_layout(const std::string& tag, const ITensor::pointer& wten,
                                           const ITensor::pointer& cten,
                                           const ITensor::pointer& sten) {
        const auto shape = wten->shape();
        if (shape.size() != 2) {
            raise<ValueError>("TaggedTensorSetFrame: waveform tensor for tag '%s' has %d "
                              "dimensions, want 2",
                              tag, shape.size());
        }
        const size_t nchans = shape[0], nticks = shape[1];
        // Guards the arithmetic that follows: the tick count must fit an int, and the waveform's
        // size at 4 bytes per element must not overflow. Testing nticks first avoids dividing by
        // zero. With zero ticks the channels check below is what bounds nchans.
        if (nticks > (size_t)std::numeric_limits<int>::max() ||
            (nticks && nchans > std::numeric_limits<size_t>::max() / 4 / nticks)) {
            raise<ValueError>("TaggedTensorSetFrame: waveform tensor for tag '%s' of %d x %d is "
                              "too large",
                              tag, nchans, nticks);
        }
        const size_t nwave = elements(wten, 4, tag, "waveform");
        // Only a shortage is an error. A tensor with more elements than the shape needs is
        // accepted and the surplus is never read; the same goes for the channels and the summary.
        if (nwave < nchans * nticks) {
            raise<ValueError>("TaggedTensorSetFrame: waveform tensor for tag '%s' has %d "
                              "elements, want %d channels x %d ticks",
                              tag, nwave, nchans, nticks);
        }
        const size_t nchan_el = elements(cten, 4, tag, "channels");
        if (nchan_el < nchans) {
            raise<ValueError>("TaggedTensorSetFrame: channels tensor for tag '%s' has %d "
                              "elements, want %d",
                              tag, nchan_el, nchans);
        }
        if (sten) {
            const size_t nsum = elements(sten, 8, tag, "summary");
            if (nsum < nchans) {
                raise<ValueError>("TaggedTensorSetFrame: summary tensor for tag '%s' has %d "
                                  "elements, want %d",
                                  tag, nsum, nchans);
            }
        }
        return {nchans, nticks};
    }

    /// The "tbin" of the waveform tensor; the last tick must stay in the int range.
    int waveform_tbin(const ITensor& wten, const std::string& tag, size_t nticks) {
        Configuration holder;
        const Configuration& wmd = TensorDM::metadata_of(wten, holder);
        const int tbin = TensorDM::md_int(wmd, "tbin", "waveform of tag '" + tag + "'", 0);
        // Added as long to avoid overflowing. A tbin of 2147483600 with 47 ticks ends exactly at
        // the int limit and passes; with 48 it is refused.
        if (long(tbin) + long(nticks) > long(std::numeric_limits<int>::max())) {
            raise<ValueError>("TaggedTensorSetFrame: waveform tensor for tag '%s' with \"tbin\" "
                              "%d and %d ticks ends beyond the int range of ticks",
                              tag, tbin, nticks);
        }
        return tbin;
    }

    /// One trace per row of the tag's waveform, appended to traces; false when a tensor the
    /// tag needs is missing (logged).
    bool read_tag(const ITensorSet::pointer& in, const std::string& tag, int ident,
                  ITrace::vector& traces, Record& rec, const Log::logptr_t& log) {
        // The waveform and channels tensors are required. Both returns come before anything is
        // appended, so a skipped tag leaves traces as it was.
        auto wten = get_tens(in, tag, "waveform");
        if (!wten) {
            log->warn("Tensor->Frame: failed to get waveform tensor for tag {}", tag);
            return false;
        }
        auto cten = get_tens(in, tag, "channels");
        if (!cten) {
            log->warn("Tensor->Frame: failed to get channels tensor for tag {}", tag);
            return false;
        }
        auto sten = get_tens(in, tag, "summary");
        if (!sten) {
            log->debug("Tensor->Frame: no optional summary tensor for tag {}", tag);
        }
        // Must come before the loops below, which index raw bytes with no check of their own.
        const auto [nchans, nticks] = check_layout(tag, wten, cten, sten);
        const int tbin = waveform_tbin(*wten, tag, nticks);
        log->debug("Tensor->Frame: #{} '{}': {} chans x {} ticks", ident, tag, nchans, nticks);

        const std::byte* wdata = wten->data();
        const std::byte* cdata = cten->data();
        rec = Record{tag, {}, {}};
        rec.positions.reserve(nchans);
        for (size_t r = 0; r < nchans; ++r) {
            auto trace = std::make_shared<SimpleTrace>(element<int32_t>(cdata, r), tbin, nticks);
            auto& q = trace->charge();
            // The waveform is stored column by column, all channels of a tick together. With 3
            // channels, row 1 at tick 2 is element 1 + 2 * 3 = 7.
            for (size_t t = 0; t < nticks; ++t)
                q[t] = element<float>(wdata, r + t * nchans);
            // Taken before the push, so it is the index the trace is about to get. If a first tag
            // gave 3 traces, the next tag's positions start at 3.
            rec.positions.push_back(traces.size());
            traces.push_back(trace);
        }
        if (sten) {
            const std::byte* sdata = sten->data();
            rec.summary.reserve(nchans);
            for (size_t r = 0; r < nchans; ++r)
                rec.summary.push_back(element<double>(sdata, r));
        }
        return true;
    }

} // namespace

bool TaggedTensorSetFrame::operator()(const ITensorSet::pointer& in, IFrame::pointer& out) {
    out = nullptr;
    auto log = Log::logger("tens", true);
    if (!in) {
        log->debug("TaggedTensorSetFrame: EOS");
        return true;
    }
    const Configuration md = in->metadata();
    const std::string where = "tensor set";
    TensorDM::md_object(md, where);
    const int ident = TensorDM::md_int(md, "ident", where, 0);
    const double time = TensorDM::md_real(md, "time", where, 0.0);
    const double tick = TensorDM::md_real(md, "tick", where, 500.0);

    ITrace::vector traces;
    std::vector<Record> records;
    // Counts how often each tag is listed, unwanted ones included, as the count comes before the
    // filter. A wanted tag listed twice is read twice and adds its traces twice, so the limit
    // bounds the work and memory one set can demand.
    std::unordered_map<std::string, size_t> listings;
    for (const auto& tag : TensorDM::md_strings(md, "tags", where)) {
        log->debug("TaggedTensorSetFrame: check input tag: \"{}\"", tag);
        // Each listing reads the tag's tensors again.
        if (++listings[tag] > max_tag_listings) {
            raise<ValueError>("TaggedTensorSetFrame: tensor set lists tag '%s' more than %d times",
                              tag, max_tag_listings);
        }
        // With no configured tags this skips each listed one, and the result is a frame without
        // traces.
        if (!m_tags.count(tag)) {
            log->debug("Tensor->Frame: skipping unwanted tag {}", tag);
            continue;
        }
        Record rec;
        if (read_tag(in, tag, ident, traces, rec, log)) records.push_back(std::move(rec));
    }

    // The traces can be moved now because the records refer to them by index and not by address.
    auto sv = std::make_shared<const ITrace::vector>(std::move(traces));
    auto frame = std::make_shared<SimpleFrame>(ident, time, sv, tick);
    for (const auto& rec : records)
        frame->tag_traces(rec.tag, rec.positions, rec.summary);
    // Set only at the end, so an error raised while reading leaves the output null.
    out = frame;
    return true;
}
