#pragma once

#include "VeltraneIface/ISlice.h"

namespace Veltrane::Aux {

    /// A slice that shares its frame and owns its activity map.
    class SimpleSlice : public ISlice {
      public:
        SimpleSlice(IFrame::pointer frame, int ident, double start, double span,
                    const ISlice::map_t& activity);
        /// No activity yet.
        SimpleSlice(IFrame::pointer frame, int ident, double start, double span);
        virtual ~SimpleSlice();

        IFrame::pointer frame() const override { return m_frame; }
        int ident() const override { return m_ident; }
        double start() const override { return m_start; }
        double span() const override { return m_span; }
        ISlice::map_t activity() const override { return m_activity; }
        /// The activity, for filling before publication.
        ISlice::map_t& activity() { return m_activity; }

      private:
        IFrame::pointer m_frame;
        int m_ident;
        double m_start;
        double m_span;
        ISlice::map_t m_activity;
    };

} // namespace Veltrane::Aux
