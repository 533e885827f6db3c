/*
 * Stores one blob's description at construction and serves it through the IBlob getters; with no
 * setters, those values stay fixed for the object's life.
 */
#pragma once

#include "VeltraneIface/IBlob.h"
#include "VeltraneUtil/RayGrid.h"

namespace Veltrane::Aux {

    /// A blob that owns a copy of its shape and shares its slice and face.
    class SimpleBlob : public IBlob {
      public:
        SimpleBlob(int ident, float value, float uncertainty, const RayGrid::Blob& shape,
                   ISlice::pointer slice, IAnodeFace::pointer face);
        virtual ~SimpleBlob();

        int ident() const override { return m_ident; }
        float value() const override { return m_value; }
        float uncertainty() const override { return m_uncertainty; }
        IAnodeFace::pointer face() const override { return m_face; }
        ISlice::pointer slice() const override { return m_slice; }
        // Returns a reference into this object, so the caller must hold the blob for as long as it
        // uses the shape.
        const RayGrid::Blob& shape() const override { return m_shape; }

      private:
        int m_ident;
        float m_value;
        float m_uncertainty;
        RayGrid::Blob m_shape;
        // Sharing ownership keeps the slice at least as long as this blob.
        ISlice::pointer m_slice;
        IAnodeFace::pointer m_face;
    };

} // namespace Veltrane::Aux
