#pragma once

#include "VeltraneIface/IBlob.h"
#include "VeltraneIface/IBlobSampler.h"
#include "VeltraneIface/IBlobSet.h"
#include "VeltraneUtil/Lumo.h"

namespace Veltrane::Aux::Lumo {

    /// The viewer points of the blobs, in blob order: each blob sampled with
    /// sampler->sample_points(blob, blob->ident()), whose first dataset gives "x", "y", "z"
    /// and, when present and not empty, "charge_val" (all f8; else charge 0). Every point is
    /// of cluster 0. ValueError "element size mismatch 8 != N" for arrays not of doubles,
    /// or when "x", "y" or "z" is missing or shorter than "x".
    Veltrane::Lumo::Points dump(const IBlob::vector& blobs, IBlobSampler::pointer sampler);

    /// dump(bs->blobs(), sampler).
    Veltrane::Lumo::Points dump(const IBlobSet::pointer& bs, IBlobSampler::pointer sampler);

} // namespace Veltrane::Aux::Lumo
