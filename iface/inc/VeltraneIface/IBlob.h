#pragma once

#include "VeltraneIface/IAnodeFace.h"
#include "VeltraneIface/ISlice.h"

namespace Veltrane {

    namespace RayGrid {
        class Blob;
    }

    /// A region of one anode face where wires of every plane saw charge in one slice.
    class IBlob : public IData<IBlob> {
      public:
        virtual ~IBlob();
        virtual int ident() const = 0;
        /// The blob's charge.
        virtual float value() const = 0;
        /// The uncertainty of the charge.
        virtual float uncertainty() const = 0;
        /// The face the blob lies on.
        virtual IAnodeFace::pointer face() const = 0;
        /// The slice the blob was found in.
        virtual ISlice::pointer slice() const = 0;
        /// The blob's strips and corners in the face's ray grid.
        virtual const RayGrid::Blob& shape() const = 0;
    };

} // namespace Veltrane
