/*
 * Pieces for checking a DFT against a slow reference: the service under test, repeatable random
 * input, a direct sum and a tolerance check. The reference takes a stride, so one row or column of
 * a packed matrix can be transformed in place of a plain vector.
 */
#pragma once

#include "VeltraneAux/Testing.h"
#include "VeltraneIface/IDFT.h"
#include "VeltraneUtil/PluginManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace Veltrane::DftTest {

    using complex_t = IDFT::complex_t;
    using cvec_t = std::vector<complex_t>;

    /// The DFT service through the registry, as components get it.
    inline IDFT::pointer dft() {
        PluginManager::instance().add("VeltraneAux");
        return Testing::get_dft();
    }

    /// Direct O(n^2) DFT of n values at data[0], data[stride], ...; sign -1 forward.
    inline cvec_t direct_dft(const complex_t* data, size_t n, size_t stride = 1, int sign = -1) {
        // The result is packed whatever the stride; data must reach element (n-1)*stride.
        cvec_t out(n);
        for (size_t k = 0; k < n; ++k) {
            std::complex<double> acc = 0;
            for (size_t j = 0; j < n; ++j) {
                // Reducing j*k modulo n keeps the angle within one turn, where rounding is small:
                // n=8, j=3, k=5 gives 15 % 8 = 7, not 15.
                const double ang = sign * 2 * M_PI * (double)((j * k) % n) / (double)n;
                acc += std::complex<double>(data[j * stride]) *
                       std::complex<double>(std::cos(ang), std::sin(ang));
            }
            // Summed in double and narrowed once; no 1/n factor is applied for either sign.
            out[k] = complex_t(acc);
        }
        return out;
    }

    inline cvec_t random_cvec(size_t n, unsigned seed = 1) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> uni(-1, 1);
        cvec_t out(n);
        // The braces fix the order of the draws, real part first.
        for (auto& c : out)
            c = {uni(rng), uni(rng)};
        return out;
    }

    /// Element-wise closeness relative to the largest magnitude of the expectation.
    template <typename A, typename B>
    ::testing::AssertionResult all_near(const A& got, const B& want, double rtol = 1e-5) {
        if ((size_t)got.size() != (size_t)want.size()) {
            return ::testing::AssertionFailure() << "size " << got.size() << " != " << want.size();
        }
        // Starting at 1 makes rtol an absolute floor: a peak of 200 allows 2e-3, a peak of 0.01
        // still 1e-5.
        double scale = 1;
        for (size_t ind = 0; ind < (size_t)want.size(); ++ind) {
            scale = std::max(scale, (double)std::abs(want.data()[ind]));
        }
        for (size_t ind = 0; ind < (size_t)want.size(); ++ind) {
            const double diff = std::abs(got.data()[ind] - want.data()[ind]);
            if (diff > rtol * scale) {
                return ::testing::AssertionFailure()
                       << "at " << ind << ": " << got.data()[ind] << " vs " << want.data()[ind];
            }
        }
        return ::testing::AssertionSuccess();
    }

} // namespace Veltrane::DftTest
