/*
 * Groups blobs under an identifier and a slice, which is either given or derived.
 */
#include "VeltraneAux/SimpleBlobSet.h"

using namespace Veltrane;
using namespace Veltrane::Aux;

SimpleBlobSet::SimpleBlobSet(int ident, const ISlice::pointer& slice, const IBlob::vector& blobs)
    : m_ident(ident), m_slice(slice), m_blobs(blobs) {}

SimpleBlobSet::SimpleBlobSet(int ident, const IBlob::vector& blobs)
    : m_ident(ident), m_blobs(blobs) {
    // The first blob decides the slice; later inserts do not change it.
    if (!m_blobs.empty() && m_blobs.front()) m_slice = m_blobs.front()->slice();
}

void SimpleBlobSet::insert(const IBlob::pointer& blob) { m_blobs.push_back(blob); }
