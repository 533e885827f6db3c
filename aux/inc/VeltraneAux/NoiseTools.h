#pragma once

#include "VeltraneAux/DftTools.h"
#include "VeltraneIface/IDFT.h"

#include <functional>
#include <vector>

namespace Veltrane::Aux::NoiseTools {

    using real_vector_t = DftTools::real_vector_t;
    using complex_vector_t = DftTools::complex_vector_t;
    using spectrum_t = std::vector<float>;
    using sequence_t = std::vector<float>;

    /// Accumulates the spectral statistics of a population of noise waves of one padded
    /// length and reports them normalised: mean amplitude and power spectra, per-frequency
    /// sigmas and, optionally, circular and sample autocorrelations and the spectral density
    /// of the latter. Waves of m_nticks real ticks are zero-padded to m_nsamples. Used by
    /// one thread at a time.
    class Collector {
      public:
        /// Empty collector: no DFT service, all counts 0, all accumulators empty.
        Collector();
        /// As init(dft, nsamples, acs).
        Collector(const IDFT::pointer& dft, size_t nsamples, bool acs = false);

        /// Start over with a padded length (also the real tick count until a shorter
        /// wave is added) and, with acs, the autocorrelation accumulators.
        void init(const IDFT::pointer& dft, size_t nsamples, bool acs = false);

        /// Add one wave of 1 to m_nsamples real ticks: records its length as m_nticks,
        /// zero-fills it to m_nsamples and adds it. Raises ValueError for an empty wave or
        /// one longer than m_nsamples.
        void add(const real_vector_t& wave);

        /// Add one wave of at least m_nsamples samples (the first m_nsamples frequencies of
        /// its spectrum are used). Raises ValueError, changing nothing, for a shorter wave
        /// or a collector without DFT service.
        void add_safe(const real_vector_t& fwave);

        /// Add the waves of another collector of the same length and kind, as if they had
        /// been added here after this one's own. Raises ValueError for a different
        /// m_nsamples, autocorrelation setting, or (both holding waves) m_nticks.
        void merge(const Collector& other);

        /// Mean amplitude spectrum.
        spectrum_t linear() const;
        /// Mean power spectrum.
        spectrum_t square() const;
        /// Square root of the mean power spectrum.
        spectrum_t rms() const;
        /// Mean amplitude corrected for zero-padding from m_nticks to m_nsamples.
        spectrum_t amplitude() const;
        /// Per-frequency widths of the normal distributions behind the mean Rayleigh
        /// amplitudes: what the generators take.
        spectrum_t sigmas() const;
        /// Mean power divided by m_nticks.
        spectrum_t periodogram() const;
        /// Mean circular autocorrelation (empty without autocorrelations).
        sequence_t bac() const;
        /// Mean sample (lag-normalised) autocorrelation.
        sequence_t sac() const;
        /// Mean spectral magnitude of the sample autocorrelation.
        spectrum_t psd() const;

        size_t nwaves() const { return m_nwaves; }
        size_t nticks() const { return m_nticks; }
        size_t nsamples() const { return m_nsamples; }

      private:
        IDFT::pointer m_dft;
        size_t m_nwaves{0};
        size_t m_nticks{0};
        size_t m_nsamples{0};
        std::vector<double> m_sum, m_sum2, m_bac, m_sac, m_psd;
    };

    /// Draws random Hermitian spectra whose modes have given per-frequency widths, and real
    /// noise waves from them.
    class Generator {
      public:
        virtual ~Generator();
        /// A full Hermitian spectrum of the length of sigmas.
        virtual complex_vector_t spec(const real_vector_t& sigmas) = 0;
        /// The real wave of spec(sigmas), of the same length.
        virtual real_vector_t wave(const real_vector_t& sigmas) = 0;
    };

    /// A callable returning that many standard normal draws.
    using normal_f = std::function<real_vector_t(size_t)>;
    /// A callable returning that many uniform draws in (0, 1].
    using uniform_f = std::function<real_vector_t(size_t)>;

    /// Generator from normal draws: each mode's real and imaginary parts are normal.
    class GeneratorN : virtual public Generator {
      public:
        GeneratorN(IDFT::pointer dft, normal_f normal);
        virtual ~GeneratorN();
        complex_vector_t spec(const real_vector_t& sigmas) override;
        real_vector_t wave(const real_vector_t& sigmas) override;

      private:
        IDFT::pointer dft;
        normal_f normal;
    };

    /// Generator from uniform draws: Rayleigh magnitudes and uniform phases.
    class GeneratorU : virtual public Generator {
      public:
        GeneratorU(IDFT::pointer dft, uniform_f uniform);
        virtual ~GeneratorU();
        complex_vector_t spec(const real_vector_t& sigmas) override;
        real_vector_t wave(const real_vector_t& sigmas) override;

      private:
        IDFT::pointer dft;
        uniform_f uniform;
    };

} // namespace Veltrane::Aux::NoiseTools
