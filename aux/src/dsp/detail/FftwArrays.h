#pragma once

#include <complex>

/// Real transforms of whole column-major arrays on the plans of FftwDFT, each in one pass
/// over its output, for DftTools. Internal to the library; exported for its tests.
namespace Veltrane::Aux::detail {

    /// The full spectrum of each column (axis 0) or row (axis 1) of the column-major
    /// rows x cols real array in, into the column-major rows x cols complex array out: the
    /// lower halves from real-input plans, the upper halves their conjugates, written in the
    /// same pass. Sizes positive; in and out do not overlap.
    void fftw_r2c_full(const float* in, std::complex<float>* out, int rows, int cols, int axis);

    /// The real inverse along axis 0 or 1 of the column-major rows x cols spectra in, of which
    /// only the lower halves are read (their imaginary parts at 0 and, for even lengths, at
    /// the middle taken as 0); divided by the length. in is not modified.
    void fftw_c2r_lower(const std::complex<float>* in, float* out, int rows, int cols, int axis);

} // namespace Veltrane::Aux::detail
