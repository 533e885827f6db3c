/*
 * Holds a channel's wires in IWireCompareSegment order, sorting on construction and again after
 * each add() so that appending does not break it.
 */
#include "VeltraneAux/SimpleChannel.h"

#include <algorithm>

using namespace Veltrane;
using namespace Veltrane::Aux;

SimpleChannel::SimpleChannel(int ident, int index, const IWire::vector& wires)
    : m_ident(ident), m_index(index), m_wires(wires) {
    std::sort(m_wires.begin(), m_wires.end(), IWireCompareSegment());
}

void SimpleChannel::add(const IWire::pointer& wire) {
    m_wires.push_back(wire);
    std::sort(m_wires.begin(), m_wires.end(), IWireCompareSegment());
}
