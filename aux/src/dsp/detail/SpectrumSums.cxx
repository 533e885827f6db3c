/*
 * Adds the amplitude and the power of each frequency of a complex spectrum to two running sums in
 * double. add_amplitudes picks the kernel: the SSE2 one takes four frequencies per step through
 * add_two and leaves the remainder to the portable loop, which does all the work where SSE2 is not
 * compiled in. The sums are only added to, so the caller sets their starting values.
 */
#include "SpectrumSums.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Veltrane::Aux::detail {

    namespace {

        void add_amplitudes_portable(const std::complex<float>* spec, size_t n, double* sum,
                                     double* sum2) {
            for (size_t k = 0; k < n; ++k) {
                // The power is rounded to float before either sum uses it, as in the SSE2 kernel;
                // in double the two would differ. For 3 + 4i it is 25, so sum grows by 5 and sum2
                // by 25.
                const float m2 = spec[k].real() * spec[k].real() + spec[k].imag() * spec[k].imag();
                sum[k] += std::sqrt((double)m2);
                sum2[k] += m2;
            }
        }

#if defined(__SSE2__)
        // Two frequencies: their powers in float, widened, square roots in double.
        inline void add_two(const float* two, double* sum, double* sum2) {
            const __m128 val = _mm_loadu_ps(two); // re0 im0 re1 im1
            const __m128 sq = _mm_mul_ps(val, val);
            const __m128 re = _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 im = _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(3, 1, 3, 1));
            // Only the low two floats are widened; the shuffles put both frequencies there.
            const __m128d m2 = _mm_cvtps_pd(_mm_add_ps(re, im));
            _mm_storeu_pd(sum, _mm_add_pd(_mm_loadu_pd(sum), _mm_sqrt_pd(m2)));
            _mm_storeu_pd(sum2, _mm_add_pd(_mm_loadu_pd(sum2), m2));
        }

        void add_amplitudes_sse2(const std::complex<float>* spec, size_t n, double* sum,
                                 double* sum2) {
            const float* flat = reinterpret_cast<const float*>(spec);
            size_t k = 0;
            for (; k + 4 <= n; k += 4) {
                add_two(flat + 2 * k, sum + k, sum2 + k);
                add_two(flat + 2 * k + 4, sum + k + 2, sum2 + k + 2);
            }
            // With n = 10 the loop stops at k = 8 and two frequencies remain.
            add_amplitudes_portable(spec + k, n - k, sum + k, sum2 + k);
        }
#endif

    } // namespace

    bool have_simd_sums() {
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    }

    void add_amplitudes(const std::complex<float>* spec, size_t n, double* sum, double* sum2,
                        SumPath path) {
#if defined(__SSE2__)
        if (path == SumPath::simd) {
            add_amplitudes_sse2(spec, n, sum, sum2);
            return;
        }
#endif
        (void)path;
        add_amplitudes_portable(spec, n, sum, sum2);
    }

} // namespace Veltrane::Aux::detail
