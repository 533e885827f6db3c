// The tagged tensor-set reader, configured for the tags the set lists (or ""): only toolkit
// exceptions, and every tagged index of the frame it makes lies within its traces.
#include "FuzzTensors.h"

#include "VeltraneAux/TaggedTensorSetFrame.h"
#include "VeltraneUtil/Exceptions.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

using namespace Veltrane;

// Derives the reader's configuration from the decoded set's own metadata, so the requested tags
// are ones the input lists, then reads the set into a frame and checks the frame's indices and
// summaries. A refusal in configure or in the call ends the run with 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    auto ts = FuzzTensors::decode(data, size);
    if (!ts) return 0;
    Configuration cfg;
    cfg["tensors"] = Json::arrayValue;
    const Configuration md = ts->metadata();
    // The isObject test comes first because looking up a key in a list or number throws in
    // JsonCpp.
    if (md.isObject() && md["tags"].isArray()) {
        for (const auto& jtag : md["tags"]) {
            Configuration entry;
            // asString throws a JsonCpp exception on a list or object, so a non-string tag becomes
            // "".
            entry["tag"] = jtag.isString() ? jtag.asString() : "";
            cfg["tensors"].append(entry);
        }
    }
    else {
        cfg["tensors"].append(Configuration(Json::objectValue));
    }
    Aux::TaggedTensorSetFrame reader;
    IFrame::pointer frame;
    try {
        reader.configure(cfg);
        reader(ts, frame);
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    if (!frame) std::abort();
    const size_t ntraces = frame->traces() ? frame->traces()->size() : 0;
    for (const auto& tag : frame->trace_tags()) {
        for (size_t ind : frame->tagged_traces(tag))
            if (ind >= ntraces) std::abort();
        const auto& summary = frame->trace_summary(tag);
        // A summary may be absent; otherwise it holds one value per tagged trace.
        if (!summary.empty() && summary.size() != frame->tagged_traces(tag).size()) std::abort();
    }
    return 0;
}
