#pragma once

#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IDepo.h"
#include "VeltraneUtil/Array.h"
#include "VeltraneUtil/Binning.h"

#include <vector>

namespace Veltrane::Aux {

    /// The depositions whose position lies in the face's sensitive box (faces included), in
    /// input order; empty when the box is empty. Null depositions are skipped; a null face
    /// raises ValueError.
    IDepo::vector sensitive(const IDepo::vector& depos, const IAnodeFace::pointer& face);

    /// sensitive(depos, face) of each face of the anode in turn (null faces skipped),
    /// concatenated. A null anode raises ValueError.
    IDepo::vector sensitive(const IDepo::vector& depos, const IAnodePlane::pointer& anode);

    /// The depositions of each time bin, `tbins.nbins()` lists. A deposition at
    /// t = time() + time_offset with half-width s = extent_long() x nsigma goes, in input
    /// order, to every bin from floor((t - s - min) / binsize) (at least 0) up to and
    /// including floor((t + s - min) / binsize) (at most the last bin); so one wholly
    /// outside the binning, or with a time or width that is not finite, goes nowhere.
    /// Null depositions are skipped. Bins of a size that is not positive and finite raise
    /// ValueError; no bins give an empty result.
    std::vector<IDepo::vector> depos_by_slice(const IDepo::vector& depos, const Binning& tbins,
                                              double time_offset, double nsigma);

    /// Flatten depositions into one row each: `data` becomes (rows, 7) floats with columns
    /// time, charge, x, y, z, extent_long, extent_tran, and `info` (rows, 4) ints with
    /// columns id, pdg, generation, child. Without `prior` each deposition gives one row of
    /// generation 0 and child 0. With `prior` each deposition's row is followed directly by
    /// the rows of its chain of priors, the n-th prior of generation n; the child column of
    /// a prior's row holds the number of rows before it, which is its own row number (the
    /// row of the deposition it was derived from is one less). Null depositions are skipped.
    void fill(Array::array_xxf& data, Array::array_xxi& info, const IDepo::vector& depos,
              bool prior);

} // namespace Veltrane::Aux
