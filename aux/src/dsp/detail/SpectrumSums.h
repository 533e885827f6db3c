#pragma once

#include <complex>
#include <cstddef>

/// The per-frequency sums of the noise collector. Internal to the library; exported for its
/// tests and benchmarks.
namespace Veltrane::Aux::detail {

    /// The kernels: SSE2 (two frequencies per instruction), or the portable loop that every
    /// machine runs and that the SSE2 one equals exactly. Both are compiled where SSE2 is.
    enum class SumPath { portable, simd };

    /// Whether this build has the SSE2 kernel; without it the simd path runs the portable one.
    bool have_simd_sums();

    /// For k < n: with m2 the power re * re + im * im of spec[k] in float, sum[k] += the
    /// square root of m2 taken in double, and sum2[k] += m2.
    void add_amplitudes(const std::complex<float>* spec, size_t n, double* sum, double* sum2,
                        SumPath path = SumPath::simd);

} // namespace Veltrane::Aux::detail
