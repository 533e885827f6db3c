#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetFrame.h"

#include <string>
#include <unordered_set>

namespace Veltrane::Aux {

    /// Reads a tensor set of the tagged layout (see TaggedFrameTensorSet) back into a frame:
    /// ident from metadata "ident" (default 0), "time" (0.0) and "tick" (500.0); for each
    /// wanted tag of metadata "tags", one trace per row of the "waveform" tensor on the
    /// channel of the "channels" tensor at tick "tbin", tagged with the tag and, when a
    /// "summary" tensor exists, its first nchans values. Masks are not read; no frame tags.
    /// Missing waveform or channels tensors are logged (logger "tens") and the tag skipped.
    /// Tensors that do not fit the layout raise ValueError: a waveform that is not 2-D, has
    /// elements other than 4 bytes or fewer than nchans*nticks of them; channels with
    /// elements other than 4 bytes or fewer than nchans; a summary with elements other than
    /// 8 bytes or fewer than nchans; metadata of another JSON type, a tag listed more than
    /// max_tag_listings times (each listing reads its tensors again), a "tbin" with which traces
    /// would end beyond the int range of ticks. Configuration: "tensors": list of {"tag": ""}, the
    /// tags to read.
    class TaggedTensorSetFrame : public ITensorSetFrame, public IConfigurable {
      public:
        static constexpr size_t max_tag_listings = 16;

        TaggedTensorSetFrame();
        virtual ~TaggedTensorSetFrame();

        bool operator()(const ITensorSet::pointer& in, IFrame::pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        std::unordered_set<std::string> m_tags;
    };

} // namespace Veltrane::Aux
