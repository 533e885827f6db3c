#pragma once

#include <complex>
#include <cstddef>

/// Copies between a strip of sequences interleaved in memory (element j of sequence t at
/// j * stride + t, as the rows of a column-major array are) and contiguous rows of scratch,
/// on which the DFT service runs contiguous batched plans. Internal to the library; exported
/// for its tests and benchmarks.
namespace Veltrane::Aux::detail {

    /// Rows of the strided side the copies prefetch ahead: rows far apart in memory defeat
    /// the hardware prefetcher.
    constexpr size_t k_strip_ahead = 12;

    /// Prefetch the cache lines of count elements from ptr.
    template <typename T> inline void prefetch_run(const T* ptr, size_t count, bool write) {
        const char* begin = reinterpret_cast<const char*>(ptr);
        const char* end = reinterpret_cast<const char*>(ptr + count);
        for (const char* line = begin; line < end; line += 64) {
            if (write) {
                __builtin_prefetch(line, 1);
            }
            else {
                __builtin_prefetch(line, 0);
            }
        }
    }

    /// dst[t * ld + j] = src[j * stride + t] for t < count, j < n: count interleaved
    /// sequences into contiguous rows of ld elements.
    template <typename T>
    void gather_strip(const T* src, size_t stride, size_t n, size_t count, T* dst, size_t ld) {
        for (size_t j = 0; j < n; ++j) {
            const T* row = src + j * stride;
            if (j + k_strip_ahead < n) prefetch_run(row + k_strip_ahead * stride, count, false);
            for (size_t t = 0; t < count; ++t)
                dst[t * ld + j] = row[t];
        }
    }

    /// dst[j * stride + t] = op(src[t * ld + j]) for t < count, j < n: the inverse of
    /// gather_strip, with op applied to each element.
    template <typename T, typename Op>
    void scatter_strip(const T* src, size_t ld, size_t n, size_t count, T* dst, size_t stride,
                       Op op) {
        for (size_t j = 0; j < n; ++j) {
            T* row = dst + j * stride;
            if (j + k_strip_ahead < n) prefetch_run(row + k_strip_ahead * stride, count, true);
            for (size_t t = 0; t < count; ++t)
                row[t] = op(src[t * ld + j]);
        }
    }

    /// Full Hermitian spectra of length n from their lower halves: for k <= n/2,
    /// dst[k * stride + t] = src[t * ld + k]; above, the conjugate of src[t * ld + n - k].
    template <typename T>
    void scatter_full_spectrum(const std::complex<T>* src, size_t ld, size_t n, size_t count,
                               std::complex<T>* dst, size_t stride) {
        const size_t nhalf = n / 2;
        for (size_t k = 0; k < n; ++k) {
            std::complex<T>* row = dst + k * stride;
            if (k + k_strip_ahead < n) prefetch_run(row + k_strip_ahead * stride, count, true);
            if (k <= nhalf) {
                for (size_t t = 0; t < count; ++t)
                    row[t] = src[t * ld + k];
            }
            else {
                for (size_t t = 0; t < count; ++t)
                    row[t] = std::conj(src[t * ld + n - k]);
            }
        }
    }

    // The plain loops the kernels above must equal exactly.

    template <typename T>
    void gather_strip_reference(const T* src, size_t stride, size_t n, size_t count, T* dst,
                                size_t ld) {
        for (size_t t = 0; t < count; ++t)
            for (size_t j = 0; j < n; ++j)
                dst[t * ld + j] = src[j * stride + t];
    }

    template <typename T, typename Op>
    void scatter_strip_reference(const T* src, size_t ld, size_t n, size_t count, T* dst,
                                 size_t stride, Op op) {
        for (size_t t = 0; t < count; ++t)
            for (size_t j = 0; j < n; ++j)
                dst[j * stride + t] = op(src[t * ld + j]);
    }

    template <typename T>
    void scatter_full_spectrum_reference(const std::complex<T>* src, size_t ld, size_t n,
                                         size_t count, std::complex<T>* dst, size_t stride) {
        for (size_t t = 0; t < count; ++t) {
            for (size_t k = 0; k < n; ++k) {
                const auto& low = src[t * ld + (k <= n / 2 ? k : n - k)];
                dst[k * stride + t] = k <= n / 2 ? low : std::conj(low);
            }
        }
    }

} // namespace Veltrane::Aux::detail
