#pragma once

#include "VeltraneUtil/Exceptions.h"

#include <cmath>

namespace Veltrane {

    /// Uniform bins over [min, max): bin i spans [edge(i), edge(i+1)).
    class Binning {
      public:
        /// nbins bins from minval to maxval; a negative count raises ValueError.
        explicit Binning(int nbins = 0, double minval = 0.0, double maxval = 0.0)
            : m_nbins(nbins), m_min(minval), m_max(maxval) {
            if (nbins < 0) {
                raise<ValueError>("Binning: negative number of bins: %d", nbins);
            }
            m_binsize = nbins > 0 ? (maxval - minval) / nbins : 0.0;
        }

        /// Number of bins.
        int nbins() const { return m_nbins; }
        /// Lower edge of the first bin.
        double min() const { return m_min; }
        /// Upper edge of the last bin.
        double max() const { return m_max; }
        /// Width of one bin; 0 when there are no bins.
        double binsize() const { return m_binsize; }
        /// Lower edge of bin i (edge(nbins()) is max()).
        double edge(int i) const { return m_min + i * m_binsize; }
        /// Centre of bin i.
        double center(int i) const { return m_min + (i + 0.5) * m_binsize; }
        /// Index of the bin holding x: -1 below min() (and for NaN or no bins), nbins() at
        /// or above max().
        int bin(double x) const {
            if (m_nbins == 0) return -1;
            const double f = (x - m_min) / m_binsize;
            if (!(f >= 0.0)) return -1;
            if (!(f < m_nbins)) return m_nbins;
            return static_cast<int>(f);
        }
        /// Whether x lies in [min(), max()).
        bool inside(double x) const {
            const int b = bin(x);
            return b >= 0 && b < m_nbins;
        }

      private:
        int m_nbins;
        double m_min, m_max, m_binsize;
    };

} // namespace Veltrane
