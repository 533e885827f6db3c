/*
 * Builds batched transforms from repeated fwd1d() or inv1d() calls, and transposes real and
 * complex arrays. Arrays are contiguous and row-major, nrows times ncols elements. The methods
 * forward to two file-local templates, which use scratch buffers where elements are strided or
 * could be overwritten.
 */
#include "VeltraneIface/IDFT.h"

#include <vector>

using namespace Veltrane;

// Default batched forms: one 1D transform per row or column.
namespace {
    template <typename Op>
    void batch(const IDFT::complex_t* in, IDFT::complex_t* out, int nrows, int ncols, int axis,
               Op op) {
        // A nonzero axis transforms along rows. Each row is contiguous, so op works on the
        // caller's arrays directly.
        if (axis) {
            for (int row = 0; row < nrows; ++row) {
                op(in + (size_t)row * ncols, out + (size_t)row * ncols, ncols);
            }
            return;
        }
        // Column elements lie ncols apart, so each column is gathered, transformed and scattered.
        // It is read in full before it is written, so in and out may be the same array.
        std::vector<IDFT::complex_t> src(nrows), dst(nrows);
        for (int col = 0; col < ncols; ++col) {
            for (int row = 0; row < nrows; ++row)
                src[row] = in[(size_t)row * ncols + col];
            op(src.data(), dst.data(), nrows);
            for (int row = 0; row < nrows; ++row)
                out[(size_t)row * ncols + col] = dst[row];
        }
    }
    template <typename T> void transpose_any(const T* in, T* out, int nrows, int ncols) {
        // The copy allows in == out: for 2 by 3, element 1 moves to index 2 before element 2 is
        // read.
        std::vector<T> tmp(in, in + (size_t)nrows * ncols);
        for (int row = 0; row < nrows; ++row) {
            for (int col = 0; col < ncols; ++col) {
                out[(size_t)col * nrows + row] = tmp[(size_t)row * ncols + col];
            }
        }
    }
} // namespace

void IDFT::fwd1b(const complex_t* in, complex_t* out, int nrows, int ncols, int axis) const {
    batch(in, out, nrows, ncols, axis, [this](auto i, auto o, int n) { fwd1d(i, o, n); });
}
void IDFT::inv1b(const complex_t* in, complex_t* out, int nrows, int ncols, int axis) const {
    batch(in, out, nrows, ncols, axis, [this](auto i, auto o, int n) { inv1d(i, o, n); });
}
void IDFT::transpose(const scalar_t* in, scalar_t* out, int nrows, int ncols) const {
    transpose_any(in, out, nrows, ncols);
}
void IDFT::transpose(const complex_t* in, complex_t* out, int nrows, int ncols) const {
    transpose_any(in, out, nrows, ncols);
}
