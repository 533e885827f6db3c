/*
 * Wraps a transform service so that only its IDFT side shows: a dynamic_cast of the wrapper to
 * IRealDFT fails even when the wrapped service would pass it. Sizes, axes and pointers go through
 * unchanged, so in-place calls and errors behave as in the wrapped service.
 */
#pragma once

#include "VeltraneIface/IDFT.h"

#include <memory>

namespace Veltrane::DftTest {

    /// A service with the complex operations only, forwarded to another: the tools take their
    /// complex paths with it.
    class ComplexOnly : public IDFT {
      public:
        explicit ComplexOnly(IDFT::pointer dft) : m_dft(std::move(dft)) {}
        void fwd1d(const complex_t* in, complex_t* out, int n) const override {
            m_dft->fwd1d(in, out, n);
        }
        void inv1d(const complex_t* in, complex_t* out, int n) const override {
            m_dft->inv1d(in, out, n);
        }
        void fwd1b(const complex_t* in, complex_t* out, int r, int c, int axis) const override {
            m_dft->fwd1b(in, out, r, c, axis);
        }
        void inv1b(const complex_t* in, complex_t* out, int r, int c, int axis) const override {
            m_dft->inv1b(in, out, r, c, axis);
        }
        void fwd2d(const complex_t* in, complex_t* out, int r, int c) const override {
            m_dft->fwd2d(in, out, r, c);
        }
        void inv2d(const complex_t* in, complex_t* out, int r, int c) const override {
            m_dft->inv2d(in, out, r, c);
        }

      private:
        // Must not be null, as the calls dereference it unchecked. Holding the shared pointer
        // keeps the wrapped service alive.
        IDFT::pointer m_dft;
    };

} // namespace Veltrane::DftTest
