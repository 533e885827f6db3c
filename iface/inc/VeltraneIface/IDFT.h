#pragma once

#include "VeltraneIface/Interface.h"

#include <complex>

namespace Veltrane {

    /// Single-precision DFT service. Forward transforms are unnormalised; inverse ones
    /// divide by the transform length. Batched transforms and transposes take a
    /// row-major (nrows, ncols) shape; the 2D transforms take nrows as the fastest extent.
    class IDFT : public IComponent<IDFT> {
      public:
        using scalar_t = float;
        using complex_t = std::complex<scalar_t>;

        virtual ~IDFT();
        virtual void fwd1d(const complex_t* in, complex_t* out, int ncols) const = 0;
        virtual void inv1d(const complex_t* in, complex_t* out, int ncols) const = 0;
        /// One transform per row (axis 1) or per column (axis 0).
        virtual void fwd1b(const complex_t* in, complex_t* out, int nrows, int ncols,
                           int axis) const;
        virtual void inv1b(const complex_t* in, complex_t* out, int nrows, int ncols,
                           int axis) const;
        virtual void fwd2d(const complex_t* in, complex_t* out, int nrows, int ncols) const = 0;
        virtual void inv2d(const complex_t* in, complex_t* out, int nrows, int ncols) const = 0;
        virtual void transpose(const scalar_t* in, scalar_t* out, int nrows, int ncols) const;
        virtual void transpose(const complex_t* in, complex_t* out, int nrows, int ncols) const;
    };

} // namespace Veltrane
