#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IFrameMerge.h"

namespace Veltrane::Aux {

    /// Hydra node merging several frame streams into one: whenever frames wait at the heads
    /// of the port queues it emits the one of smallest ident (lowest port on ties), unchanged;
    /// an empty port holds nothing back. One end-of-stream (null) is emitted once every port
    /// has reached its own; frames behind the markers form the next stream. Frames that
    /// cannot yet be placed are kept in the node's own queues without bound.
    class FrameSync : public Logger, public IFrameMerge {
      public:
        /// Multiplicity: number of input ports; 0 raises ValueError.
        explicit FrameSync(size_t multiplicity = 2);
        virtual ~FrameSync();

        /// One IFrame type name per port.
        std::vector<std::string> input_types() override;

        using IFrameMerge::operator();
        /// Append the engine's queues (exactly one per port, else ValueError) to the node's
        /// own, then emit what can be emitted. Always returns true.
        bool operator()(input_queues& iqs, output_queues& oqs) override;

        /// The merge step over the given queues: moves frames and end-of-stream markers
        /// from iqs to the single output queue while the fronts allow.
        void flush(input_queues& iqs, output_queues& oqs);

      private:
        size_t m_multiplicity;
        input_queues m_iqs;
    };

} // namespace Veltrane::Aux
