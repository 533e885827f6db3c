/*
 * Selects and tabulates depos: by the sensitive box of a face or of a whole anode, by the time
 * bins they reach, and as rows of two parallel arrays. Selections keep the input order within a
 * face or a bin. Null depos are skipped throughout, while a null face or anode raises ValueError.
 */
#include "VeltraneAux/DepoTools.h"

#include "VeltraneUtil/BoundingBox.h"
#include "VeltraneUtil/Exceptions.h"

#include <cmath>

using namespace Veltrane;

IDepo::vector Aux::sensitive(const IDepo::vector& depos, const IAnodeFace::pointer& face) {
    if (!face) {
        raise<ValueError>("sensitive: null face");
    }
    IDepo::vector ret;
    const BoundingBox& box = face->sensitive();
    if (box.empty()) return ret;
    for (const auto& depo : depos) {
        if (depo && box.inside(depo->pos())) ret.push_back(depo);
    }
    return ret;
}

// Joins the selections of the faces in face order, so a depo inside the boxes of two faces appears
// twice.
IDepo::vector Aux::sensitive(const IDepo::vector& depos, const IAnodePlane::pointer& anode) {
    if (!anode) {
        raise<ValueError>("sensitive: null anode");
    }
    IDepo::vector ret;
    for (const auto& face : anode->faces()) {
        if (!face) continue;
        auto some = sensitive(depos, face);
        ret.insert(ret.end(), some.begin(), some.end());
    }
    return ret;
}

std::vector<IDepo::vector> Aux::depos_by_slice(const IDepo::vector& depos, const Binning& tbins,
                                               double time_offset, double nsigma) {
    const int nbins = tbins.nbins();
    std::vector<IDepo::vector> ret(nbins);
    if (nbins == 0) return ret;
    const double binsize = tbins.binsize(), tmin = tbins.min();
    // Written as !(binsize > 0) so that a NaN is refused too.
    if (!(binsize > 0) || !std::isfinite(binsize) || !std::isfinite(tmin)) {
        raise<ValueError>("depos_by_slice: %d bins from %g to %g: bin size must be positive "
                          "and finite",
                          nbins, tmin, tbins.max());
    }
    for (const auto& depo : depos) {
        if (!depo) continue;
        const double t = depo->time() + time_offset;
        const double s = depo->extent_long() * nsigma;
        if (!std::isfinite(t) || !std::isfinite(s)) continue;
        // Bin numbers stay doubles until clamped into range, so no value overflows an int.
        const double first = std::floor((t - s - tmin) / binsize);
        // With tmin 0, bins of 10, t = 25 and s = 10, the depo runs from 15 to 35 and enters bins
        // 1, 2 and 3. An upper edge exactly on a boundary also enters the bin that starts there.
        const double last = std::floor((t + s - tmin) / binsize);
        // Drops depos wholly outside the bins, and those for which a negative s puts first above
        // last.
        if (!(first < nbins && last >= 0 && first <= last)) continue;
        const int lo = first > 0 ? static_cast<int>(first) : 0;
        const int hi = last < nbins - 1 ? static_cast<int>(last) : nbins - 1;
        for (int bin = lo; bin <= hi; ++bin) {
            ret[bin].push_back(depo);
        }
    }
    return ret;
}

void Aux::fill(Array::array_xxf& data, Array::array_xxi& info, const IDepo::vector& depos,
               bool prior) {
    // Count first, then write each row once: no intermediate list, and a chain of priors is
    // walked in a loop, never by recursion.
    Eigen::Index nrows = 0;
    for (const auto& depo : depos) {
        if (!depo) continue;
        if (!prior) {
            ++nrows;
            continue;
        }
        ++nrows;
        for (IDepo::pointer one = depo->prior(); one; one = one->prior()) {
            ++nrows;
        }
    }
    // Row i of data and row i of info describe the same depo. Resizing discards what the arrays
    // held.
    data.resize(nrows, 7);
    info.resize(nrows, 4);

    Eigen::Index row = 0;
    auto put = [&](const IDepo& depo, int gen, int child) {
        const Point& pos = depo.pos();
        data(row, 0) = static_cast<float>(depo.time());
        data(row, 1) = static_cast<float>(depo.charge());
        data(row, 2) = static_cast<float>(pos.x());
        data(row, 3) = static_cast<float>(pos.y());
        data(row, 4) = static_cast<float>(pos.z());
        data(row, 5) = static_cast<float>(depo.extent_long());
        data(row, 6) = static_cast<float>(depo.extent_tran());
        info(row, 0) = depo.id();
        info(row, 1) = depo.pdg();
        info(row, 2) = gen;
        info(row, 3) = child;
        ++row;
    };
    for (const auto& depo : depos) {
        if (!depo) continue;
        put(*depo, 0, 0);
        // Each depo is followed at once by its chain of priors: gen is 0 for the depo, 1 for its
        // prior, 2 for the next. The walk must visit exactly what the counting loop visited, or
        // put would write past the last row.
        if (!prior) continue;
        int gen = 1;
        for (IDepo::pointer one = depo->prior(); one; one = one->prior(), ++gen) {
            put(*one, gen, static_cast<int>(row));
        }
    }
}
