#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFrameTensorSet.h"

#include <string>
#include <vector>

namespace Veltrane::Aux {

    /// Writes a frame as a tensor set in the tagged layout. Set ident: the frame's ident;
    /// set metadata: "time", "tick" (reals) and "tags" (the tags that produced tensors, in
    /// configuration order; absent when none did). Per tag, tensors with metadata "tag" and
    /// "type" (order() left default although 2-D tensors are column-major):
    ///  - "waveform": float32 (nchans, nticks), cell (row r, tick t) at element r + t*nchans,
    ///    every cell starting at "pad", plus metadata "pad" and "tbin" (lowest trace tick);
    ///  - "channels": int32 (nchans), ascending channel of each row;
    ///  - "summary": float64 (nchans), per-channel sum of the tag's summary values, only when
    ///    the tag has a summary (values beyond the summary's length add nothing);
    ///  - per mask name M, ascending: M+":cmm_range" float64 (nranges, 2) column-major
    ///    (first ticks, then ends) and M+":cmm_channel" float64 (nranges), ranges listed by
    ///    ascending channel.
    /// Configuration: "tensors": list of {"tag": "", "pad": 0.0}. Duplicate tags and tags
    /// without traces are logged (logger "tens") and skipped. A tag whose traces end beyond
    /// the int range of ticks, or whose waveform would be padded beyond the limits of dense
    /// frame tensors (TensorDMframe.h), raises ValueError.
    class TaggedFrameTensorSet : public IFrameTensorSet, public IConfigurable {
      public:
        TaggedFrameTensorSet();
        virtual ~TaggedFrameTensorSet();

        bool operator()(const IFrame::pointer& in, ITensorSet::pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        struct Entry {
            std::string tag;
            double pad;
        };
        Configuration m_cfg;
        std::vector<Entry> m_entries;
    };

} // namespace Veltrane::Aux
