/*
 * Fills a blob from its arguments; slice and face arrive by value and are moved to spare another
 * pointer copy.
 */
#include "VeltraneAux/SimpleBlob.h"

using namespace Veltrane;
using namespace Veltrane::Aux;

SimpleBlob::SimpleBlob(int ident, float value, float uncertainty, const RayGrid::Blob& shape,
                       ISlice::pointer slice, IAnodeFace::pointer face)
    : m_ident(ident), m_value(value), m_uncertainty(uncertainty), m_shape(shape),
      m_slice(std::move(slice)), m_face(std::move(face)) {}
