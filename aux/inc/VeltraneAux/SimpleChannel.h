#pragma once

#include "VeltraneIface/IChannel.h"

namespace Veltrane::Aux {

    /// A channel whose wire segments are kept in `IWireCompareSegment` order. `add` and
    /// `set_index` are for the builder before publication.
    class SimpleChannel : public IChannel {
      public:
        /// Copies and sorts the wire pointers.
        SimpleChannel(int ident, int index, const IWire::vector& wires = {});
        virtual ~SimpleChannel();

        int ident() const override { return m_ident; }
        int index() const override { return m_index; }
        const IWire::vector& wires() const override { return m_wires; }

        /// Append a segment and sort again.
        void add(const IWire::pointer& wire);
        void set_index(int ind) { m_index = ind; }

      private:
        int m_ident;
        int m_index;
        IWire::vector m_wires;
    };

} // namespace Veltrane::Aux
