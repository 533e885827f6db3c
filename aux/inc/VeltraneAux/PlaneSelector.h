#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFrameFilter.h"
#include "VeltraneUtil/TagRules.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace Veltrane::Aux {

    /// Frame filter keeping the traces whose channel belongs to one wire plane of one anode,
    /// with trace and frame tags renamed by tag rules. The output frame shares the input's
    /// trace objects (no sample is copied), has the input's ident, time and tick, and
    /// carries no channel masks and no trace summaries.
    ///
    /// Configuration:
    ///  - "anode" ("AnodePlane"): the anode plane, "class" or "class:instance"; it must
    ///    exist already (else FactoryException).
    ///  - "plane" (0): plane number within the anode (0 u, 1 v, 2 w) whose channels pass.
    ///  - "tags" ([]): trace tags to process; empty means every trace tag of each input
    ///    frame followed by the untagged traces (the empty tag).
    ///  - "tag_rules" ([]): a list of rule sets, each an object mapping a category to rules:
    ///    an object of regular expression -> output tag or list of output tags (or a list of
    ///    [expression, output] pairs to fix their order), e.g.
    ///    [{"frame": {".*": "orig0"}, "trace": {"gauss": "gauss0"}}]. Expressions match
    ///    whole tags. Rule set 0 is used: each processed trace tag gets the outputs of
    ///    every "trace" rule it matches (itself when none does) as the tags of its
    ///    selected traces; the input's frame tags (or the empty tag when it has none) give
    ///    the outputs of every matching "frame" rule as frame tags. Without any "frame"
    ///    rule set the output has no frame tags. An empty output tag tags nothing.
    ///    Malformed rules raise ValueError at configure naming the rule.
    ///
    /// Traces are appended tag by tag, in tag order, once per processed tag that selects
    /// them; two input tags renamed to the same output tag leave it the later one's traces.
    /// A trace tag naming a trace the frame does not have raises ValueError.
    class PlaneSelector : public Logger, public IFrameFilter, public IConfigurable {
      public:
        PlaneSelector();
        virtual ~PlaneSelector();

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

        /// The selected frame; null for the end-of-stream null input. Always returns true.
        bool operator()(const input_pointer& in, output_pointer& out) override;

      private:
        std::vector<std::string> m_tags;
        tagrules::Context m_ft;
        int m_count{0};
        std::unordered_set<int> m_chids;
        // The same channels as one flag per identifier from m_chlo on, when they span few
        // enough identifiers (as a plane's do); empty otherwise.
        std::vector<char> m_chflag;
        int64_t m_chlo{0};

        bool selected(int chid) const {
            if (m_chflag.empty()) return m_chids.count(chid) > 0;
            const uint64_t off = static_cast<uint64_t>(int64_t(chid) - m_chlo);
            return off < m_chflag.size() && m_chflag[off];
        }
    };

} // namespace Veltrane::Aux
