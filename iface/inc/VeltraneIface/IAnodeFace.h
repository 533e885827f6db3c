#pragma once

#include "VeltraneIface/IWirePlane.h"

namespace Veltrane {

    class BoundingBox;
    namespace RayGrid {
        class Coordinates;
    }

    /// One face of an anode: its wire planes and the geometry of its active area.
    class IAnodeFace : public IComponent<IAnodeFace> {
      public:
        virtual ~IAnodeFace();
        /// Identifier of the face (by default its face number).
        virtual int ident() const = 0;
        /// The face number within its anode, 0 or 1.
        virtual int which() const = 0;
        /// The number of the anode the face belongs to.
        virtual int anode() const = 0;
        /// The number of wire planes.
        virtual int nplanes() const { return static_cast<int>(planes().size()); }
        /// The wire planes in index order (u, v, w).
        virtual const IWirePlane::vector& planes() const = 0;
        /// The face's ray grid: layers 0 and 1 bound the active area, layers 2 to 4 are the
        /// wire planes in index order. Owned by the face.
        virtual const RayGrid::Coordinates& raygrid() const = 0;
        /// The box in which depositions are seen by this face. Owned by the face.
        virtual const BoundingBox& sensitive() const = 0;
        /// The face key `WirePlaneId(kUnknownLayer, which(), anode())`.
        WirePlaneId planeid() const { return WirePlaneId(kUnknownLayer, which(), anode()); }
    };

} // namespace Veltrane
