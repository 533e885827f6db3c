#pragma once

#include <complex>

namespace Veltrane {

    /// Real-input transforms that a DFT service may offer besides its complex IDFT
    /// operations; callers find it with a dynamic_cast of the service and fall back to the
    /// complex transforms when it is absent. Single precision; forward unnormalised,
    /// inverse divided by the length. Each call runs howmany transforms of length n: real
    /// value j of transform i at i * rdist + j * rstride, complex value k (0 to n/2) at
    /// i * cdist + k * cstride. Strides and distances are positive.
    class IRealDFT {
      public:
        using scalar_t = float;
        using complex_t = std::complex<scalar_t>;

        virtual ~IRealDFT() = default;

        /// The n/2 + 1 lower frequencies of each real sequence; in is not modified.
        virtual void fwd_r2c(const scalar_t* in, complex_t* out, int n, int howmany, int rstride,
                             int rdist, int cstride, int cdist) const = 0;

        /// The real sequences whose spectra have the given n/2 + 1 lower frequencies (the
        /// imaginary parts at 0 and, for even n, at n/2 taken as 0), divided by n. The
        /// input is used as scratch and left undefined.
        virtual void inv_c2r(complex_t* in, scalar_t* out, int n, int howmany, int cstride,
                             int cdist, int rstride, int rdist) const = 0;
    };

} // namespace Veltrane
