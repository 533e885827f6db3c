#include "VeltraneAux/TaggedTensorSetFrame.h"

#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/TensorSetUnpacker.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Logging.h"
#include "VeltraneUtil/NamedFactory.h"

#include <cstdint>
#include <cstring>
#include <limits>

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
    auto log = Log::logger("tens", true);
    m_tags.clear();
    for (const auto& entry : cfg["tensors"]) {
        const std::string tag = get<std::string>(entry, "tag", "");
        log->debug("TaggedTensorSetFrame: look for tag: \"{}\"", tag);
        m_tags.insert(tag);
    }
}

namespace {

    // Elements of the tensor available, after checking their size.
    size_t elements(const ITensor::pointer& ten, size_t elsize, const std::string& tag,
                    const char* what) {
        if (ten->element_size() != elsize) {
            raise<ValueError>("TaggedTensorSetFrame: %s tensor for tag '%s' has %d-byte elements, "
                              "want %d",
                              what, tag, ten->element_size(), elsize);
        }
        return ten->data() ? ten->size() / elsize : 0;
    }

    template <typename T> T element(const std::byte* data, size_t ind) {
        T val;
        std::memcpy(&val, data + ind * sizeof(T), sizeof(T));
        return val;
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
    const int ident = get<int>(md, "ident", 0);

    struct Record {
        std::string tag;
        IFrame::trace_list_t positions;
        IFrame::trace_summary_t summary;
    };
    ITrace::vector traces;
    std::vector<Record> records;

    const Configuration tags = md.isObject() ? md["tags"] : Configuration();
    for (const auto& jtag : tags) {
        const std::string tag = jtag.asString();
        log->debug("TaggedTensorSetFrame: check input tag: \"{}\"", tag);
        if (!m_tags.count(tag)) {
            log->debug("Tensor->Frame: skipping unwanted tag {}", tag);
            continue;
        }
        auto wten = get_tens(in, tag, "waveform");
        if (!wten) {
            log->warn("Tensor->Frame: failed to get waveform tensor for tag {}", tag);
            continue;
        }
        auto cten = get_tens(in, tag, "channels");
        if (!cten) {
            log->warn("Tensor->Frame: failed to get channels tensor for tag {}", tag);
            continue;
        }
        auto sten = get_tens(in, tag, "summary");
        if (!sten) {
            log->debug("Tensor->Frame: no optional summary tensor for tag {}", tag);
        }

        const auto shape = wten->shape();
        if (shape.size() != 2) {
            raise<ValueError>("TaggedTensorSetFrame: waveform tensor for tag '%s' has %d "
                              "dimensions, want 2",
                              tag, shape.size());
        }
        const size_t nchans = shape[0], nticks = shape[1];
        if (nticks > (size_t)std::numeric_limits<int>::max() ||
            (nticks && nchans > std::numeric_limits<size_t>::max() / 4 / nticks)) {
            raise<ValueError>("TaggedTensorSetFrame: waveform tensor for tag '%s' of %d x %d is "
                              "too large",
                              tag, nchans, nticks);
        }
        const size_t nwave = elements(wten, 4, tag, "waveform");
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

        const int tbin = get<int>(wten->metadata(), "tbin", 0);
        log->debug("Tensor->Frame: #{} '{}': {} chans x {} ticks", ident, tag, nchans, nticks);

        const std::byte* wdata = wten->data();
        const std::byte* cdata = cten->data();
        Record rec{tag, {}, {}};
        for (size_t r = 0; r < nchans; ++r) {
            auto trace = std::make_shared<SimpleTrace>(element<int32_t>(cdata, r), tbin, nticks);
            auto& q = trace->charge();
            for (size_t t = 0; t < nticks; ++t)
                q[t] = element<float>(wdata, r + t * nchans);
            rec.positions.push_back(traces.size());
            traces.push_back(trace);
        }
        if (sten) {
            const std::byte* sdata = sten->data();
            for (size_t r = 0; r < nchans; ++r)
                rec.summary.push_back(element<double>(sdata, r));
        }
        records.push_back(std::move(rec));
    }

    const double time = get<double>(md, "time", 0.0);
    const double tick = get<double>(md, "tick", 500.0);
    auto sv = std::make_shared<const ITrace::vector>(std::move(traces));
    auto frame = std::make_shared<SimpleFrame>(ident, time, sv, tick);
    for (const auto& rec : records)
        frame->tag_traces(rec.tag, rec.positions, rec.summary);
    out = frame;
    return true;
}
