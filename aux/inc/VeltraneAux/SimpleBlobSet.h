#pragma once

#include "VeltraneIface/IBlobSet.h"

namespace Veltrane::Aux {

    /// The blobs of one slice. `insert` is for the builder before publication.
    class SimpleBlobSet : public IBlobSet {
      public:
        SimpleBlobSet(int ident, const ISlice::pointer& slice, const IBlob::vector& blobs);
        /// The slice is that of the first blob, or null without blobs.
        SimpleBlobSet(int ident, const IBlob::vector& blobs);
        virtual ~SimpleBlobSet();

        int ident() const override { return m_ident; }
        ISlice::pointer slice() const override { return m_slice; }
        IBlob::vector blobs() const override { return m_blobs; }

        /// Append a blob.
        void insert(const IBlob::pointer& blob);

      private:
        int m_ident;
        ISlice::pointer m_slice;
        IBlob::vector m_blobs;
    };

} // namespace Veltrane::Aux
