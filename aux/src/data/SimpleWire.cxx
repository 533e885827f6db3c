/*
 * Fills a wire from its arguments, with identity, channel and segment beside its ray.
 */
#include "VeltraneAux/SimpleWire.h"

using namespace Veltrane;
using namespace Veltrane::Aux;

SimpleWire::SimpleWire(WirePlaneId wpid, int ident, int index, int channel, const Ray& ray,
                       int segment)
    : m_wpid(wpid), m_ident(ident), m_index(index), m_channel(channel), m_segment(segment),
      m_ray(ray) {}
