#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace Veltrane {

    /// Linear interpolation of samples taken at uniform steps from a left edge. Outside
    /// the sampled span the edge samples are held; an empty sequence interpolates to zero.
    template <typename X, typename Y = X> class linterp {
      public:
        linterp() = default;

        /// Samples [beg, end) at x0, x0 + xstep, ...
        template <typename Iter>
        linterp(Iter beg, Iter end, X x0, X xstep)
            : m_dat(beg, end), m_le(x0), m_re(x0), m_step(xstep) {
            if (!m_dat.empty()) {
                m_re = m_le + m_step * X(m_dat.size() - 1);
            }
        }

        linterp(const std::vector<Y>& samples, X x0, X xstep)
            : linterp(samples.begin(), samples.end(), x0, xstep) {}

        /// The interpolated value at x.
        Y operator()(X x) const {
            const std::size_t n = m_dat.size();
            if (n == 0) return Y();
            if (std::isnan(x)) return Y(x);
            if (x <= m_le) return m_dat.front();
            if (x >= m_re) return m_dat.back();
            const X f = (x - m_le) / m_step;
            // Guard against rounding at the right edge and against degenerate steps.
            if (!(f >= X(0))) return m_dat.front();
            if (!(f < X(n - 1))) return m_dat.back();
            std::size_t d = static_cast<std::size_t>(f);
            if (d > n - 2) d = n - 2;
            return m_dat[d] + ((x - (X(d) * m_step + m_le)) / m_step) * (m_dat[d + 1] - m_dat[d]);
        }

        /// Position of the first sample.
        X left_edge() const { return m_le; }
        /// Position of the last sample.
        X right_edge() const { return m_re; }
        /// Distance between samples.
        X step() const { return m_step; }
        /// The samples, in order.
        const std::vector<Y>& samples() const { return m_dat; }

      private:
        std::vector<Y> m_dat;
        X m_le{0};
        X m_re{0};
        X m_step{1};
    };

} // namespace Veltrane
