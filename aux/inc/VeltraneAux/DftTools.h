#pragma once

#include "VeltraneIface/IDFT.h"

#include <Eigen/Core>

#include <vector>

namespace Veltrane::Aux::DftTools {

    using complex_t = IDFT::complex_t;
    using complex_vector_t = std::vector<complex_t>;
    using real_vector_t = std::vector<float>;
    /// Dense column-major arrays: element (r, c) at r + c * rows.
    using complex_array_t = Eigen::Array<complex_t, Eigen::Dynamic, Eigen::Dynamic>;
    using real_array_t = Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic>;

    // Vectors. An empty input gives an empty result without calling the service.

    /// Forward DFT of a sequence (unnormalised).
    complex_vector_t fwd(const IDFT::pointer& dft, const complex_vector_t& seq);
    /// Inverse DFT of a spectrum, divided by its size.
    complex_vector_t inv(const IDFT::pointer& dft, const complex_vector_t& spec);
    /// Forward DFT of a real sequence.
    complex_vector_t fwd_r2c(const IDFT::pointer& dft, const real_vector_t& vec);
    /// Real inverse of a spectrum of which only the lower half (0 to n/2) is used: the
    /// Hermitian mirror, the inverse DFT, then the real parts.
    real_vector_t inv_c2r(const IDFT::pointer& dft, const complex_vector_t& spec);

    // Arrays. Axis 0 transforms each column, axis 1 (or any other non-zero axis) each row.
    // An array without elements gives an empty array of the same shape.

    /// Two-dimensional forward DFT.
    complex_array_t fwd(const IDFT::pointer& dft, const complex_array_t& arr);
    /// Two-dimensional inverse DFT, divided by rows * cols.
    complex_array_t inv(const IDFT::pointer& dft, const complex_array_t& arr);
    /// Forward DFT of each column (axis 0) or row (axis 1).
    complex_array_t fwd(const IDFT::pointer& dft, const complex_array_t& arr, int axis);
    /// Inverse DFT of each column (axis 0) or row (axis 1), each divided by its length.
    complex_array_t inv(const IDFT::pointer& dft, const complex_array_t& arr, int axis);
    /// Forward DFT of each column or row of a real array.
    complex_array_t fwd_r2c(const IDFT::pointer& dft, const real_array_t& wave, int axis);
    /// Real inverse along an axis from the lower half of each spectrum; axis must be 0 or
    /// 1, any other raises ValueError "illegal axis".
    real_array_t inv_c2r(const IDFT::pointer& dft, const complex_array_t& spec, int axis);

    /// Linear convolution of two sequences: p + q - 1 values, through the zero-padded
    /// spectral product. Empty when both inputs are empty.
    real_vector_t convolve(const IDFT::pointer& dft, const real_vector_t& in1,
                           const real_vector_t& in2);

    /// The measurement meas with the response res1 exchanged for res2: the inverse of
    /// spec(meas) * spec(res2) / spec(res1), all zero-padded to
    /// n = m + p + q - 1 - min(m, p, q) values. A zero of spec(res1) gives infinities or
    /// not-a-number values. Empty when all three inputs are empty.
    real_vector_t replace(const IDFT::pointer& dft, const real_vector_t& meas,
                          const real_vector_t& res1, const real_vector_t& res2);

} // namespace Veltrane::Aux::DftTools
