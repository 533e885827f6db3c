#pragma once

#include "VeltraneIface/IBlobSet.h"
#include "VeltraneUtil/Binning.h"
#include "VeltraneUtil/RayGrid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace Veltrane::Aux {

    /// The health of a blob by its shape: strips, strip widths and corners.
    struct BlobCategory {
        enum Status { okay = 0, null, nostrips, nowidth, nocorners, novolume, numcats };
        Status stat{null};

        /// The first category that fits: null pointer, no strips, an empty strip, no corners,
        /// one or two corners, else okay.
        explicit BlobCategory(const IBlob::pointer& iblob) {
            if (!iblob) return;
            const auto& shape = iblob->shape();
            const auto& strips = shape.strips();
            if (strips.empty()) {
                stat = nostrips;
                return;
            }
            for (const auto& strip : strips) {
                if (strip.bounds.first == strip.bounds.second) {
                    stat = nowidth;
                    return;
                }
            }
            const size_t ncorners = shape.corners().size();
            if (ncorners == 0) {
                stat = nocorners;
                return;
            }
            stat = ncorners < 3 ? novolume : okay;
        }

        bool ok() const { return stat == okay; }
        static size_t size() { return numcats; }
        size_t num() const { return to_num(stat); }
        static size_t to_num(Status s) { return static_cast<size_t>(s); }
        /// The status of a category number; numcats for one out of range.
        static Status to_status(size_t num) {
            return num < size() ? static_cast<Status>(num) : numcats;
        }
        /// "okay", "null", "nostrips", "nowidth", "nocorners", "novolume"; "" out of range.
        static std::string to_str(size_t num) {
            static const char* names[] = {"okay",    "null",      "nostrips",
                                          "nowidth", "nocorners", "novolume"};
            return num < size() ? names[num] : "";
        }
        static std::string to_str(Status s) { return to_str(to_num(s)); }
        std::string str() const { return to_str(stat); }
    };

    /// One line on a blob set: "Blobset ident:<id> spans <n> slices, main slice:<slice>
    /// bcats:[ okay=<n> ... novolume=<n> ]", the slice as "<id> with <n> activities,
    /// span=<start/us>+<span/us> us" or "(none)".
    std::string dumps(const IBlobSet::pointer& bs);

    /// Regular time bins of width span (0: the first slice's span) from the earliest slice
    /// start, enough to hold the latest start. No slices: no bins. ValueError when the span
    /// is zero or not finite, or the bin count does not fit an int.
    template <typename It> Binning binning(It beg, It end, double span) {
        if (beg == end) return Binning();
        if (span == 0) span = (*beg)->span();
        if (!std::isfinite(span) || span == 0) {
            raise<ValueError>("slice binning needs a finite, non-zero span, got %s", span);
        }
        double tmin = (*beg)->start(), tmax = tmin;
        for (It it = beg; it != end; ++it) {
            const double start = (*it)->start();
            tmin = std::min(tmin, start);
            tmax = std::max(tmax, start);
        }
        const double nb = std::round((tmax - tmin) / span) + 1;
        if (!(nb >= 0 && nb <= double(std::numeric_limits<int>::max()))) {
            raise<ValueError>("slice binning: %s bins of span %s do not fit", nb, span);
        }
        const int nbins = static_cast<int>(nb);
        return Binning(nbins, tmin, tmin + span * nbins);
    }
    Binning binning(const ISlice::vector& slices, double span = 0);

} // namespace Veltrane::Aux
