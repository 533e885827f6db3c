#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFrameFilter.h"

namespace Veltrane::Jobs {

    /// Frame filter numbering the frames of a stream in their order: the k-th frame since the
    /// last end of stream (or configure) leaves with ident "first" + k * "step"; its traces,
    /// tags, summaries, masks and times are the input's, shared. Configuration (defaults):
    /// "first" (0) and "step" (1, at least 1). Two streams numbered (0, 2) and (1, 2)
    /// interleave without a common ident; frames that a layout without idents numbered all
    /// 0 get back the numbers of their source. An ident beyond the int range raises
    /// RuntimeError.
    class FrameRenumber : public Aux::Logger, public IFrameFilter, public IConfigurable {
      public:
        FrameRenumber();
        virtual ~FrameRenumber();

        bool operator()(const input_pointer& in, output_pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        long long m_first{0}, m_step{1};
        long long m_next{0}; ///< frames numbered in this stream
    };

} // namespace Veltrane::Jobs
