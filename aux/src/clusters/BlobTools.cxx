/*
 * Summarises a blob set as one line of text for logs and forwards the binning of a slice vector to
 * the form that takes iterators.
 */
#include "VeltraneAux/BlobTools.h"

#include <sstream>
#include <unordered_set>

using namespace Veltrane;

std::string Aux::dumps(const IBlobSet::pointer& bs) {
    std::vector<size_t> counts(BlobCategory::size(), 0);
    // Slices are told apart by address, so blobs sharing a slice object count it once. A null blob
    // is counted in its category but adds no slice.
    std::unordered_set<const ISlice*> slices;
    for (const auto& blob : bs->blobs()) {
        ++counts[BlobCategory(blob).num()];
        if (blob) slices.insert(blob->slice().get());
    }
    std::ostringstream ss;
    ss << "Blobset ident:" << bs->ident() << " spans " << slices.size() << " slices, main slice:";
    if (const auto slice = bs->slice()) {
        ss << slice->ident() << " with " << slice->activity().size()
           << " activities, span=" << slice->start() / 1000 << "+" << slice->span() / 1000 << " us";
    }
    else {
        ss << "(none)";
    }
    ss << " bcats:[";
    for (size_t ind = 0; ind < counts.size(); ++ind) {
        ss << " " << BlobCategory::to_str(ind) << "=" << counts[ind];
    }
    ss << " ]";
    return ss.str();
}

Binning Aux::binning(const ISlice::vector& slices, double span) {
    return binning(slices.begin(), slices.end(), span);
}
