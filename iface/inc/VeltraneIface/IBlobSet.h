#pragma once

#include "VeltraneIface/IBlob.h"

#include <vector>

namespace Veltrane {

    /// The blobs found in one slice.
    class IBlobSet : public IData<IBlobSet> {
      public:
        virtual ~IBlobSet();
        virtual int ident() const = 0;
        /// The slice the blobs were found in.
        virtual ISlice::pointer slice() const = 0;
        virtual IBlob::vector blobs() const = 0;

        /// The shapes of the blobs in blob order, as `RayGrid::blobs_t`. A template only so
        /// that this header need not see `RayGrid::Blob`; callers include RayGrid.h.
        template <typename Shape = RayGrid::Blob> std::vector<Shape> shapes() const {
            std::vector<Shape> ret;
            for (const auto& blob : blobs())
                ret.push_back(blob->shape());
            return ret;
        }
    };

} // namespace Veltrane
