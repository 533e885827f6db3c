/*
 * Cuts a frame down to the traces whose channels lie in one plane of an anode. configure()
 * resolves the plane's channel ids once, and operator() then walks the wanted tags, collects the
 * selected traces tag by tag and passes each tag through the tag rules to name it on the output
 * frame. The output shares the trace pointers with the input but has its own trace order, so the
 * tag indices are rebuilt on the way. A null input marks the end of the stream and gives a null
 * output.
 */
#include "VeltraneAux/PlaneSelector.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/PlaneTools.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

#include <algorithm>
#include <map>

VELTRANE_FACTORY(PlaneSelector, Veltrane::Aux::PlaneSelector, Veltrane::IFrameFilter,
                 Veltrane::IConfigurable)

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // Stands in for a missing trace vector, so that operator() can bind a reference without a
    // special case.
    const ITrace::vector kNoTraces;

    [[noreturn]] void bad_index(const std::string& tag, size_t index, size_t ntraces) {
        raise<ValueError>("PlaneSelector: trace tag \"%s\" names trace %d of a frame of %d traces",
                          tag, index, ntraces);
    }

    /// Calls `visit` on the traces of a tag as tagged_traces() selects them, without copying
    /// them out: a trace tag's own traces, else every trace when the tag is a frame tag; the
    /// untagged traces for the empty tag.
    template <typename Visit>
    void visit_tagged(const IFrame& frame, const ITrace::vector& traces, const std::string& tag,
                      Visit&& visit) {
        const size_t ntraces = traces.size();
        if (tag.empty()) {
            // One flag per trace lets a trace with several tags be marked repeatedly at no harm;
            // what stays 0 after the loop over the tags is untagged.
            std::vector<char> tagged(ntraces, 0);
            for (const auto& ttag : frame.trace_tags()) {
                for (size_t index : frame.tagged_traces(ttag)) {
                    if (index >= ntraces) bad_index(ttag, index, ntraces);
                    tagged[index] = 1;
                }
            }
            for (size_t index = 0; index < ntraces; ++index) {
                if (!tagged[index]) visit(traces[index]);
            }
            return;
        }
        const auto& indices = frame.tagged_traces(tag);
        // A trace tag with no traces lands here too, and gets the whole frame if a frame tag has
        // the same name. A tag known as neither selects nothing.
        if (indices.empty()) {
            const auto& ftags = frame.frame_tags();
            if (std::find(ftags.begin(), ftags.end(), tag) != ftags.end()) {
                for (const auto& trace : traces)
                    visit(trace);
            }
            return;
        }
        for (size_t index : indices) {
            // Checked as the walk goes, so earlier traces of the list have already been visited
            // when this raises. The caller must not publish partial results; operator() sets its
            // output only at the end.
            if (index >= ntraces) bad_index(tag, index, ntraces);
            visit(traces[index]);
        }
    }

} // namespace

PlaneSelector::PlaneSelector() : Logger("PlaneSelector", "glue") {}

PlaneSelector::~PlaneSelector() {}

Configuration PlaneSelector::default_configuration() const {
    Configuration cfg;
    cfg["anode"] = "AnodePlane";
    cfg["plane"] = 0;
    cfg["tags"] = Json::arrayValue;
    cfg["tag_rules"] = Json::arrayValue;
    return cfg;
}

// Everything is parsed and looked up in local variables, and the members are assigned only at the
// end. A bad value that raises on the way therefore leaves the previous configuration whole.
void PlaneSelector::configure(const Configuration& cfg) {
    const Configuration jplane = cfg["plane"];
    if (!jplane.isNull() && !jplane.isInt()) {
        raise<ValueError>("PlaneSelector: \"plane\" must be an integer, got %s", dump_json(jplane));
    }
    const int plane = jplane.isNull() ? 0 : jplane.asInt();
    const Configuration janode = cfg["anode"];
    if (!janode.isNull() && !janode.isString()) {
        raise<ValueError>("PlaneSelector: \"anode\" must be a string, got %s", dump_json(janode));
    }
    const std::string anode_tn = janode.isNull() ? "AnodePlane" : janode.asString();
    const Configuration jtags = cfg["tags"];
    std::vector<std::string> tags;
    if (!jtags.isNull()) {
        if (!jtags.isArray()) {
            raise<ValueError>("PlaneSelector: \"tags\" must be a list of strings, got %s",
                              dump_json(jtags));
        }
        for (Json::ArrayIndex ind = 0; ind < jtags.size(); ++ind) {
            if (!jtags[ind].isString()) {
                raise<ValueError>("PlaneSelector: \"tags\"[%d] must be a string, got %s", ind,
                                  dump_json(jtags[ind]));
            }
            tags.push_back(jtags[ind].asString());
        }
    }
    tagrules::Context rules;
    try {
        rules.configure(cfg["tag_rules"]);
    }
    catch (const ValueError& err) {
        // Raised again to put the name of the offending key in front of the message.
        raise<ValueError>("PlaneSelector: \"tag_rules\": %s", error_message(err));
    }

    const auto anode = Factory::find_tn<IAnodePlane>(anode_tn);
    std::unordered_set<int> chids;
    for (const auto& ch : plane_channels(anode, plane))
        chids.insert(ch->ident());
    std::vector<char> chflag;
    int64_t chlo = 0;
    if (chids.empty()) {
        log->debug("anode={} plane={} nchans=0 in=[]", anode_tn, plane);
    }
    else {
        const auto [lo, hi] = std::minmax_element(chids.begin(), chids.end());
        log->debug("anode={} plane={} nchans={} in=[{},{}]", anode_tn, plane, chids.size(), *lo,
                   *hi);
        // Widened before subtracting, since two int ids far apart could overflow an int
        // difference.
        const int64_t span = int64_t(*hi) - int64_t(*lo) + 1;
        // A flag table is built only when the ids are dense enough to keep it small. For 800
        // channels the limit is 16 * 800 + 4096 = 16896 slots, so ids 1600 to 2399 with a span of
        // 800 qualify, and id 1605 gets slot 5. For a wider span the table stays empty and only
        // the id set describes the plane.
        if (span <= int64_t(16 * chids.size() + 4096)) {
            chlo = *lo;
            chflag.assign(size_t(span), 0);
            for (int chid : chids)
                chflag[size_t(chid - chlo)] = 1;
        }
    }

    m_chids = std::move(chids);
    m_chflag = std::move(chflag);
    m_chlo = chlo;
    m_tags = std::move(tags);
    m_ft = std::move(rules);
}

bool PlaneSelector::operator()(const input_pointer& in, output_pointer& out) {
    out = nullptr;
    if (!in) {
        log->debug("see EOS at call={}", m_count);
        ++m_count;
        return true;
    }

    std::vector<std::string> tags = m_tags;
    // Without configured tags, the input's own trace tags are taken plus the empty tag, which
    // brings in the untagged traces.
    if (tags.empty()) {
        tags = in->trace_tags();
        tags.push_back("");
    }
    const auto intraces = in->traces();
    const ITrace::vector& traces = intraces ? *intraces : kNoTraces;

    auto outtraces = std::make_shared<ITrace::vector>();
    // One tag's selection is at most one trace per channel of the plane, as a rule.
    const size_t guess = std::min(traces.size(), m_chids.size());
    outtraces->reserve(guess);
    std::map<std::string, IFrame::trace_list_t> tagged;
    // Each tag appends its own selection, so a trace carrying two of the tags appears twice in the
    // output, once per tag.
    for (const auto& tag : tags) {
        IFrame::trace_list_t indices;
        indices.reserve(guess);
        visit_tagged(*in, traces, tag, [&](const ITrace::pointer& trace) {
            if (!trace || !selected(trace->channel())) return;
            // The index is the trace's place in the output and must be taken before the push; the
            // input index would point at another trace once some are dropped.
            indices.push_back(outtraces->size());
            outtraces->push_back(trace);
        });
        auto outtags = m_ft.transform(0, "trace", tag);
        if (outtags.empty()) {
            log->debug("call={} no transform, keeping input tag: {}", m_count, tag);
            outtags.insert(tag);
        }
        for (auto it = outtags.begin(); it != outtags.end(); ++it) {
            // Only the last output tag may take the list by move, as the earlier ones still need
            // it to copy from.
            if (std::next(it) == outtags.end()) {
                tagged[*it] = std::move(indices);
            }
            else {
                tagged[*it] = indices;
            }
        }
    }

    auto sf = std::make_shared<SimpleFrame>(
        in->ident(), in->time(), ITrace::shared_vector(std::move(outtraces)), in->tick());
    for (const auto& [tag, indices] : tagged) {
        // Traces gathered under an empty output tag are already in the frame and simply stay
        // untagged.
        if (!tag.empty()) sf->tag_traces(tag, indices);
    }
    if (m_ft.has("frame")) {
        std::vector<std::string> ftags = in->frame_tags();
        // The empty string lets the rules run on a frame without tags, so they can still give it
        // one. Empty results are dropped below.
        if (ftags.empty()) ftags.push_back("");
        for (const auto& ftag : tagrules::transform(ftags, m_ft.ruleset("frame", 0), true)) {
            if (!ftag.empty()) sf->tag_frame(ftag);
        }
    }
    out = sf;

    // The summaries are worth building only if they will be printed.
    if (log->should_log(spdlog::level::debug)) {
        log->debug("call={} input {}", m_count, taginfo(in));
        log->debug("call={} output {}", m_count, taginfo(out));
    }
    ++m_count;
    return true;
}
