/*
 * Wraps a DFT service in functions on vectors and two-dimensional arrays, and builds convolution
 * and response replacement on top. Real transforms take a faster route if the service also offers
 * IRealDFT: only about half of the spectrum is computed or read, and the forward direction fills
 * in the rest by conjugate symmetry. Otherwise the input is promoted to complex and transformed in
 * full. Array transforms along one axis must reconcile column-major storage with the row-major
 * layout the service expects, which along_axis() does by swapping the dimensions and the axis.
 */
#include "VeltraneAux/DftTools.h"

#include "detail/FftwArrays.h"

#include "VeltraneAux/FftwDFT.h"
#include "VeltraneIface/IRealDFT.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Spectrum.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // The service takes int sizes.
    int isize(size_t size) {
        // Checked before the cast, which could otherwise turn a large size negative.
        if (size > (size_t)INT_MAX) {
            raise<ValueError>("DftTools: size %d is too large for the DFT service", size);
        }
        return (int)size;
    }

    DftTools::complex_vector_t promote(const DftTools::real_vector_t& vec, size_t size) {
        // The elements start at zero, so a size beyond that of vec pads it with zeros. A smaller
        // size would make the copy overrun.
        DftTools::complex_vector_t out(size);
        std::copy(vec.begin(), vec.end(), out.begin());
        return out;
    }

    DftTools::real_vector_t real_parts(const DftTools::complex_vector_t& vec) {
        DftTools::real_vector_t out(vec.size());
        std::transform(vec.begin(), vec.end(), out.begin(),
                       [](const DftTools::complex_t& c) { return c.real(); });
        return out;
    }

    // Along an axis on a column-major array, from arr into out (which may be arr): its
    // columns are the rows of a row-major cols x rows array.
    template <bool forward>
    void along_axis(const IDFT::pointer& dft, const DftTools::complex_array_t& arr,
                    DftTools::complex_array_t& out, int axis) {
        if (arr.size() == 0) return;
        // A 3 x 5 array is passed as 5 rows of 3. Axis 0 runs down its columns, which are
        // contiguous in memory, and so becomes service axis 1.
        const int nrows = isize(arr.cols()), ncols = isize(arr.rows());
        const int service_axis = axis == 0 ? 1 : 0;
        if (forward) {
            dft->fwd1b(arr.data(), out.data(), nrows, ncols, service_axis);
        }
        else {
            dft->inv1b(arr.data(), out.data(), nrows, ncols, service_axis);
        }
    }

    // Ask for transparent huge pages on a fresh large block before its first touch: one
    // fault per 2 MB instead of one per 4 kB.
    void advise_huge(void* data, size_t bytes) {
        constexpr size_t huge = 2 << 20;
        // Blocks under 8 MB are left alone.
        if (bytes < 4 * huge) return;
        // The start is rounded up and the end down to 2 MB boundaries, so the advice covers only
        // whole huge pages inside the block. For 8 MB starting at 3 MB the range is 4 MB to 10 MB.
        // The result of madvise is ignored because the call is only a hint.
        const auto begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
        const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }

    // A new array of the shape of arr, not initialised; large ones on huge pages.
    DftTools::complex_array_t fresh_like(const DftTools::complex_array_t& arr) {
        DftTools::complex_array_t out(arr.rows(), arr.cols());
        advise_huge(out.data(), sizeof(DftTools::complex_t) * out.size());
        return out;
    }

    // The library's own service, whose whole-array real transforms DftTools can use.
    bool is_fftw(const IDFT::pointer& dft) {
        return dynamic_cast<const FftwDFT*>(dft.get()) != nullptr;
    }

    // The service's real-input transforms, if it has them.
    const IRealDFT* real_dft(const IDFT::pointer& dft) {
        // The pointer does not own the service and is valid only as long as dft keeps it alive.
        return dynamic_cast<const IRealDFT*>(dft.get());
    }

    // Fill indices n/2 + 1 to n - 1 of each transform with the conjugates of n - k.
    void conj_upper(DftTools::complex_t* data, size_t n, size_t howmany, size_t stride,
                    size_t dist) {
        for (size_t ind = 0; ind < howmany; ++ind) {
            DftTools::complex_t* one = data + ind * dist;
            // For n = 6, indices 4 and 5 are filled from 2 and 1; for n = 5, indices 3 and 4 are.
            // Index 0, and n/2 when n is even, have no partner and are left as they are.
            for (size_t k = n / 2 + 1; k < n; ++k)
                one[k * stride] = std::conj(one[(n - k) * stride]);
        }
    }

} // namespace

DftTools::complex_vector_t DftTools::fwd(const IDFT::pointer& dft, const complex_vector_t& seq) {
    complex_vector_t out(seq.size());
    if (!seq.empty()) dft->fwd1d(seq.data(), out.data(), isize(seq.size()));
    return out;
}

DftTools::complex_vector_t DftTools::inv(const IDFT::pointer& dft, const complex_vector_t& spec) {
    complex_vector_t out(spec.size());
    if (!spec.empty()) dft->inv1d(spec.data(), out.data(), isize(spec.size()));
    return out;
}

DftTools::complex_vector_t DftTools::fwd_r2c(const IDFT::pointer& dft, const real_vector_t& vec) {
    if (const auto* rdft = real_dft(dft); rdft && !vec.empty()) {
        const int n = isize(vec.size());
        complex_vector_t out(n);
        // A single transform of length n with unit stride; it fills indices 0 to n/2, and
        // conj_upper() supplies the others.
        rdft->fwd_r2c(vec.data(), out.data(), n, 1, 1, n, 1, n);
        conj_upper(out.data(), n, 1, 1, n);
        return out;
    }
    auto cvec = promote(vec, vec.size());
    if (!cvec.empty()) dft->fwd1d(cvec.data(), cvec.data(), isize(cvec.size()));
    return cvec;
}

DftTools::real_vector_t DftTools::inv_c2r(const IDFT::pointer& dft, const complex_vector_t& spec) {
    if (const auto* rdft = real_dft(dft); rdft && !spec.empty()) {
        const int n = isize(spec.size()), nhalf = n / 2 + 1;
        // Only the first nhalf values are used, 5 of 8 for example, so the upper part of spec has
        // no influence here. The copy gives the transform a buffer it may overwrite, as spec is
        // const.
        complex_vector_t half(spec.begin(), spec.begin() + nhalf);
        real_vector_t out(n);
        rdft->inv_c2r(half.data(), out.data(), n, 1, 1, nhalf, 1, n);
        return out;
    }
    // Mirroring enforces the symmetry of a real signal's spectrum, so the imaginary parts dropped
    // below are no more than rounding.
    auto full = Spectrum::hermitian_mirror(spec);
    if (!full.empty()) dft->inv1d(full.data(), full.data(), isize(full.size()));
    return real_parts(full);
}

DftTools::complex_array_t DftTools::fwd(const IDFT::pointer& dft, const complex_array_t& arr) {
    auto out = fresh_like(arr);
    if (arr.size()) dft->fwd2d(arr.data(), out.data(), isize(arr.rows()), isize(arr.cols()));
    return out;
}

DftTools::complex_array_t DftTools::inv(const IDFT::pointer& dft, const complex_array_t& arr) {
    auto out = fresh_like(arr);
    if (arr.size()) dft->inv2d(arr.data(), out.data(), isize(arr.rows()), isize(arr.cols()));
    return out;
}

DftTools::complex_array_t DftTools::fwd(const IDFT::pointer& dft, const complex_array_t& arr,
                                        int axis) {
    auto out = fresh_like(arr);
    along_axis<true>(dft, arr, out, axis);
    return out;
}

DftTools::complex_array_t DftTools::inv(const IDFT::pointer& dft, const complex_array_t& arr,
                                        int axis) {
    auto out = fresh_like(arr);
    along_axis<false>(dft, arr, out, axis);
    return out;
}

DftTools::complex_array_t DftTools::fwd_r2c(const IDFT::pointer& dft, const real_array_t& wave,
                                            int axis) {
    const auto* rdft = real_dft(dft);
    if (rdft && wave.size()) {
        const int rows = isize(wave.rows()), cols = isize(wave.cols());
        complex_array_t out(rows, cols);
        advise_huge(out.data(), sizeof(complex_t) * out.size());
        if (is_fftw(dft)) {
            Veltrane::Aux::detail::fftw_r2c_full(wave.data(), out.data(), rows, cols,
                                                 axis == 0 ? 0 : 1);
        }
        else if (axis == 0) {
            // Lower halves straight into the result, then their conjugates above them.
            rdft->fwd_r2c(wave.data(), out.data(), rows, cols, 1, rows, 1, rows);
            conj_upper(out.data(), rows, cols, 1, rows);
        }
        else {
            // Here each row is one transform. In column-major storage neighbours along a row lie
            // rows elements apart and successive rows start 1 apart, hence stride rows and
            // distance 1.
            rdft->fwd_r2c(wave.data(), out.data(), cols, rows, rows, 1, rows, 1);
            // The same mirroring as conj_upper(), done a whole column at a time: with 6 columns, 4
            // and 5 come from 2 and 1.
            for (int col = cols / 2 + 1; col < cols; ++col)
                out.col(col) = out.col(cols - col).conjugate();
        }
        return out;
    }
    // Promote straight into the result, which the transform then works on in place.
    complex_array_t out = wave.cast<complex_t>();
    along_axis<true>(dft, out, out, axis);
    return out;
}

DftTools::real_array_t DftTools::inv_c2r(const IDFT::pointer& dft, const complex_array_t& spec,
                                         int axis) {
    // Tested first, so the branches below can take any axis other than 0 to be 1.
    if (axis != 0 && axis != 1) {
        raise<ValueError>("illegal axis");
    }
    const auto* rdft = real_dft(dft);
    if (rdft && spec.size()) {
        const int rows = isize(spec.rows()), cols = isize(spec.cols());
        real_array_t out(rows, cols);
        advise_huge(out.data(), sizeof(float) * out.size());
        if (is_fftw(dft)) {
            Veltrane::Aux::detail::fftw_c2r_lower(spec.data(), out.data(), rows, cols, axis);
        }
        else if (axis == 0) {
            // A copy of the lower halves is the transform's scratch.
            const int nhalf = rows / 2 + 1;
            // The copy is packed to nhalf rows, so its columns start nhalf apart and not rows
            // apart: 5 for 8 rows. That is why the input and output distances differ in the call.
            complex_array_t half = spec.topRows(nhalf);
            rdft->inv_c2r(half.data(), out.data(), rows, cols, 1, nhalf, 1, rows);
        }
        else {
            const int nhalf = cols / 2 + 1;
            // Dropping columns keeps the row count, so input and output share the stride rows.
            complex_array_t half = spec.leftCols(nhalf);
            rdft->inv_c2r(half.data(), out.data(), cols, rows, rows, 1, rows, 1);
        }
        return out;
    }
    complex_array_t full = spec;
    Spectrum::hermitian_mirror_inplace(full, axis);
    along_axis<false>(dft, full, full, axis);
    return full.real();
}

DftTools::real_vector_t DftTools::convolve(const IDFT::pointer& dft, const real_vector_t& in1,
                                           const real_vector_t& in2) {
    // Padding to the full length of the linear convolution, 7 for inputs of 5 and 3, keeps the
    // circular result from wrapping around. Signed arithmetic lets two empty inputs give -1 and
    // return early.
    const long nlong = (long)in1.size() + (long)in2.size() - 1;
    if (nlong <= 0) return {};
    const int n = isize(nlong);
    auto s1 = promote(in1, n);
    auto s2 = promote(in2, n);
    dft->fwd1d(s1.data(), s1.data(), n);
    dft->fwd1d(s2.data(), s2.data(), n);
    for (int ind = 0; ind < n; ++ind)
        s1[ind] *= s2[ind];
    dft->inv1d(s1.data(), s1.data(), n);
    return real_parts(s1);
}

DftTools::real_vector_t DftTools::replace(const IDFT::pointer& dft, const real_vector_t& meas,
                                          const real_vector_t& res1, const real_vector_t& res2) {
    const long m = meas.size(), p = res1.size(), q = res2.size();
    // This is the sum of the two longest lengths minus 1: for 10, 4 and 3 it is 10 + 4 + 3 - 1 - 3
    // = 13.
    const long nlong = m + p + q - 1 - std::min({m, p, q});
    if (nlong <= 0) return {};
    const int n = isize(nlong);
    auto sm = promote(meas, n);
    auto s1 = promote(res1, n);
    auto s2 = promote(res2, n);
    dft->fwd1d(sm.data(), sm.data(), n);
    dft->fwd1d(s1.data(), s1.data(), n);
    dft->fwd1d(s2.data(), s2.data(), n);
    // Dividing by the spectrum of res1 takes that response out of the measurement and multiplying
    // by that of res2 puts the other in. The spectrum of res1 must be nonzero at every frequency.
    for (int ind = 0; ind < n; ++ind)
        sm[ind] = sm[ind] * s2[ind] / s1[ind];
    dft->inv1d(sm.data(), sm.data(), n);
    return real_parts(sm);
}
