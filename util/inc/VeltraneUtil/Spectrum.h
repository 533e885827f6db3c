#pragma once

#include "VeltraneUtil/Exceptions.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace Veltrane::Spectrum {

    /// Rebuild a full Hermitian spectrum from its lower half, in place, for the n values
    /// at data[0], data[stride], ...: index 0 (and n/2 for even n) made real, index k
    /// above n/2 set to the conjugate of index n - k. Only indices 0 to n/2 are read.
    template <typename Complex>
    void hermitian_mirror_strided(Complex* data, size_t n, size_t stride) {
        if (n == 0) return;
        data[0] = Complex(std::real(data[0]), 0);
        const size_t half = n / 2;
        if (n % 2 == 0) {
            data[half * stride] = Complex(std::real(data[half * stride]), 0);
        }
        for (size_t k = half + 1; k < n; ++k) {
            data[k * stride] = std::conj(data[(n - k) * stride]);
        }
    }

    /// The Hermitian mirror of a spectrum (see hermitian_mirror_strided) as a new vector.
    template <typename T>
    std::vector<std::complex<T>> hermitian_mirror(const std::vector<std::complex<T>>& spec) {
        std::vector<std::complex<T>> out(spec);
        hermitian_mirror_strided(out.data(), out.size(), 1);
        return out;
    }

    /// Mirror a spectrum vector in place.
    template <typename T> void hermitian_mirror_inplace(std::vector<std::complex<T>>& spec) {
        hermitian_mirror_strided(spec.data(), spec.size(), 1);
    }

    /// Mirror every column (axis 0) or every row (axis 1) of a dense 2D array of complex
    /// values in place; any other axis raises ValueError "illegal axis".
    template <typename ArrayType> void hermitian_mirror_inplace(ArrayType& arr, int axis) {
        if (axis != 0 && axis != 1) {
            raise<ValueError>("illegal axis");
        }
        const size_t nrows = arr.rows(), ncols = arr.cols();
        if (nrows == 0 || ncols == 0) return;
        auto* data = arr.data();
        const size_t rstride = &arr(nrows > 1 ? 1 : 0, 0) - data;
        const size_t cstride = &arr(0, ncols > 1 ? 1 : 0) - data;
        if (axis == 0) {
            for (size_t col = 0; col < ncols; ++col) {
                hermitian_mirror_strided(data + col * cstride, nrows, rstride);
            }
        }
        else {
            for (size_t row = 0; row < nrows; ++row) {
                hermitian_mirror_strided(data + row * rstride, ncols, cstride);
            }
        }
    }

} // namespace Veltrane::Spectrum
