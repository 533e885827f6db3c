/*
 * Flattens blobs into one list of charge points for a viewer. Each blob is sampled into a point
 * cloud whose "x" array fixes the number of points, and the other arrays are checked against that
 * number before they are indexed. The blob-set overload only checks its pointer and forwards the
 * blobs it holds.
 */
#include "VeltraneAux/LumoDump.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/PointCloudDataset.h"

using namespace Veltrane;

namespace {

    PointCloud::Span<double> doubles(const PointCloud::Dataset& ds, const char* name,
                                     size_t npoints) {
        auto arr = ds.get(name);
        // A longer array passes and its tail goes unread by dump; a shorter one must raise because
        // dump indexes up to npoints - 1 without further checks.
        if (!arr) raise<ValueError>("blob sampler gave no \"%s\" array", name);
        auto vals = arr->elements<double>();
        if (vals.size() < npoints) {
            raise<ValueError>("blob sampler gave %d \"%s\" values for %d points", vals.size(), name,
                              npoints);
        }
        return vals;
    }

} // namespace

namespace Veltrane::Aux::Lumo {

    Veltrane::Lumo::Points dump(const IBlob::vector& blobs, IBlobSampler::pointer sampler) {
        Veltrane::Lumo::Points ret;
        // With no blobs a null sampler is accepted and the result is empty.
        if (!sampler && !blobs.empty()) raise<ValueError>("no blob sampler given");
        for (const auto& blob : blobs) {
            if (!blob) raise<ValueError>("null blob given to the viewer dump");
            const auto sampled = sampler->sample_points(blob, blob->ident());
            const PointCloud::Dataset& pts = sampled.first;
            auto xarr = pts.get("x");
            if (!xarr) raise<ValueError>("blob sampler gave no \"x\" array");
            const auto xs = xarr->elements<double>();
            const size_t npoints = xs.size();
            const auto ys = doubles(pts, "y", npoints);
            const auto zs = doubles(pts, "z", npoints);
            PointCloud::Span<double> qs;
            if (auto qarr = pts.get("charge_val")) {
                qs = qarr->elements<double>();
                // An empty charge array counts as an absent one and gives each point charge 0.0.
                // For 5 points, 0 charges pass, 3 raise, and 5 or more are read by position.
                if (!qs.empty() && qs.size() < npoints) {
                    raise<ValueError>("blob sampler gave %d \"charge_val\" values for %d points",
                                      qs.size(), npoints);
                }
            }
            for (size_t ind = 0; ind < npoints; ++ind) {
                ret.append(Point(xs[ind], ys[ind], zs[ind]), qs.empty() ? 0.0 : qs[ind], 0);
            }
        }
        return ret;
    }

    Veltrane::Lumo::Points dump(const IBlobSet::pointer& bs, IBlobSampler::pointer sampler) {
        if (!bs) raise<ValueError>("null blob set given to the viewer dump");
        return dump(bs->blobs(), std::move(sampler));
    }

} // namespace Veltrane::Aux::Lumo
