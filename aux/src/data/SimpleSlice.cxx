/*
 * Ties activity to a time span of a frame; one constructor takes the activity map, the other
 * leaves it default-constructed for filling later.
 */
#include "VeltraneAux/SimpleSlice.h"

using namespace Veltrane;
using namespace Veltrane::Aux;

SimpleSlice::SimpleSlice(IFrame::pointer frame, int ident, double start, double span,
                         const ISlice::map_t& activity)
    : m_frame(std::move(frame)), m_ident(ident), m_start(start), m_span(span),
      m_activity(activity) {}

SimpleSlice::SimpleSlice(IFrame::pointer frame, int ident, double start, double span)
    : m_frame(std::move(frame)), m_ident(ident), m_start(start), m_span(span) {}
