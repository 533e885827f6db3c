#include "VeltraneAux/DftTools.h"

#include "VeltraneUtil/Spectrum.h"

#include "VeltraneUtil/Exceptions.h"

#include <algorithm>
#include <climits>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // The service takes int sizes.
    int isize(size_t size) {
        if (size > (size_t)INT_MAX) {
            raise<ValueError>("DftTools: size %d is too large for the DFT service", size);
        }
        return (int)size;
    }

    DftTools::complex_vector_t promote(const DftTools::real_vector_t& vec, size_t size) {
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

    // In place along an axis on a column-major array: its columns are the rows of a
    // row-major cols x rows array.
    template <bool forward>
    void along_axis(const IDFT::pointer& dft, DftTools::complex_array_t& arr, int axis) {
        if (arr.size() == 0) return;
        const int nrows = isize(arr.cols()), ncols = isize(arr.rows());
        const int service_axis = axis == 0 ? 1 : 0;
        if (forward) {
            dft->fwd1b(arr.data(), arr.data(), nrows, ncols, service_axis);
        }
        else {
            dft->inv1b(arr.data(), arr.data(), nrows, ncols, service_axis);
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
    auto cvec = promote(vec, vec.size());
    if (!cvec.empty()) dft->fwd1d(cvec.data(), cvec.data(), isize(cvec.size()));
    return cvec;
}

DftTools::real_vector_t DftTools::inv_c2r(const IDFT::pointer& dft, const complex_vector_t& spec) {
    auto full = Spectrum::hermitian_mirror(spec);
    if (!full.empty()) dft->inv1d(full.data(), full.data(), isize(full.size()));
    return real_parts(full);
}

DftTools::complex_array_t DftTools::fwd(const IDFT::pointer& dft, const complex_array_t& arr) {
    complex_array_t out(arr.rows(), arr.cols());
    if (arr.size()) dft->fwd2d(arr.data(), out.data(), isize(arr.rows()), isize(arr.cols()));
    return out;
}

DftTools::complex_array_t DftTools::inv(const IDFT::pointer& dft, const complex_array_t& arr) {
    complex_array_t out(arr.rows(), arr.cols());
    if (arr.size()) dft->inv2d(arr.data(), out.data(), isize(arr.rows()), isize(arr.cols()));
    return out;
}

DftTools::complex_array_t DftTools::fwd(const IDFT::pointer& dft, const complex_array_t& arr,
                                        int axis) {
    complex_array_t out = arr;
    along_axis<true>(dft, out, axis);
    return out;
}

DftTools::complex_array_t DftTools::inv(const IDFT::pointer& dft, const complex_array_t& arr,
                                        int axis) {
    complex_array_t out = arr;
    along_axis<false>(dft, out, axis);
    return out;
}

DftTools::complex_array_t DftTools::fwd_r2c(const IDFT::pointer& dft, const real_array_t& wave,
                                            int axis) {
    // Promote straight into the result, which the transform then works on in place.
    complex_array_t out = wave.cast<complex_t>();
    along_axis<true>(dft, out, axis);
    return out;
}

DftTools::real_array_t DftTools::inv_c2r(const IDFT::pointer& dft, const complex_array_t& spec,
                                         int axis) {
    complex_array_t full = spec;
    Spectrum::hermitian_mirror_inplace(full, axis);
    along_axis<false>(dft, full, axis);
    return full.real();
}

DftTools::real_vector_t DftTools::convolve(const IDFT::pointer& dft, const real_vector_t& in1,
                                           const real_vector_t& in2) {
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
    const long nlong = m + p + q - 1 - std::min({m, p, q});
    if (nlong <= 0) return {};
    const int n = isize(nlong);
    auto sm = promote(meas, n);
    auto s1 = promote(res1, n);
    auto s2 = promote(res2, n);
    dft->fwd1d(sm.data(), sm.data(), n);
    dft->fwd1d(s1.data(), s1.data(), n);
    dft->fwd1d(s2.data(), s2.data(), n);
    for (int ind = 0; ind < n; ++ind)
        sm[ind] = sm[ind] * s2[ind] / s1[ind];
    dft->inv1d(sm.data(), sm.data(), n);
    return real_parts(sm);
}
