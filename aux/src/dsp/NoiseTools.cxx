/*
 * Averages spectra and autocorrelations over noise waves, and draws random waves that follow given
 * sigmas. Collector needs init() before its first wave; add() pads a wave and passes it to
 * add_safe(), which adds to sums in double, merge() joins two sets of sums, and the const
 * accessors only scale them. The generators fill a lower half-spectrum from random draws and
 * invert it to a wave. Collector and GeneratorN share one scratch buffer per thread, whose
 * contents last only until the next use.
 */
#include "VeltraneAux/NoiseTools.h"

#include "detail/SpectrumSums.h"

#include "VeltraneIface/IRealDFT.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Spectrum.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <typeinfo>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::NoiseTools;

namespace {

    std::vector<float> normit(const std::vector<double>& acc, double norm) {
        std::vector<float> out(acc.size());
        for (size_t ind = 0; ind < acc.size(); ++ind)
            out[ind] = (float)(acc[ind] * norm);
        return out;
    }

    // The per-frequency sums are kept as the sums of the lower half (0 to n/2) and, above
    // it, what the waves added there beyond the mirror of their lower half: 0 for every
    // wave of the padded length, whose spectrum is Hermitian. A wave's upper bins thus cost
    // nothing, and merging stays an element-wise sum.
    std::vector<float> normit_spectrum(const std::vector<double>& acc, double norm) {
        const size_t n = acc.size(), nhalf = n / 2 + 1;
        std::vector<float> out(n);
        for (size_t ind = 0; ind < n; ++ind) {
            // For n = 5, nhalf is 3: bin 3 reads acc[3] + acc[2] and bin 4 reads acc[4] + acc[1].
            const double full = ind < nhalf ? acc[ind] : acc[ind] + acc[n - ind];
            out[ind] = (float)(full * norm);
        }
        return out;
    }

    // This thread's lower half of a spectrum, reused from wave to wave.
    DftTools::complex_vector_t& half_spectrum(size_t size) {
        thread_local DftTools::complex_vector_t half;
        // It grows but never shrinks, so it may be longer than asked for and hold an earlier wave:
        // callers go by their own length and write before they read.
        if (half.size() < size) half.resize(size);
        return half;
    }

    float power(const DftTools::complex_t& c) { return c.real() * c.real() + c.imag() * c.imag(); }

} // namespace

Collector::Collector() {}

Collector::Collector(const IDFT::pointer& dft, size_t nsamples, bool acs) {
    init(dft, nsamples, acs);
}

void Collector::init(const IDFT::pointer& dft, size_t nsamples, bool acs) {
    m_dft = dft;
    m_nwaves = 0;
    m_nsamples = nsamples;
    m_nticks = nsamples;
    m_sum.assign(nsamples, 0);
    m_sum2.assign(nsamples, 0);
    // Empty vectors switch the autocorrelations off: add_safe() tests m_bac.empty() and merge()
    // compares the sizes.
    const size_t nacs = acs ? nsamples : 0;
    m_bac.assign(nacs, 0);
    m_sac.assign(nacs, 0);
    m_psd.assign(nacs, 0);
}

void Collector::add(const real_vector_t& wave) {
    if (wave.empty() || wave.size() > m_nsamples) {
        raise<ValueError>("Collector: wave of %d ticks, want 1 to %d", wave.size(), m_nsamples);
    }
    // Set before add_safe(), which divides the lags by it. The accessors apply this latest value
    // to the whole sum, so the waves of one collector need a common length.
    m_nticks = wave.size();
    if (wave.size() == m_nsamples) {
        add_safe(wave);
        return;
    }
    real_vector_t padded(m_nsamples, 0);
    std::copy(wave.begin(), wave.end(), padded.begin());
    add_safe(padded);
}

void Collector::add_safe(const real_vector_t& fwave) {
    if (!m_dft) {
        raise<ValueError>("Collector: no DFT service, call init() first");
    }
    if (fwave.size() < m_nsamples) {
        raise<ValueError>("Collector: wave of %d samples is shorter than %d", fwave.size(),
                          m_nsamples);
    }
    ++m_nwaves;
    const size_t ns = m_nsamples, nshalf = ns / 2 + 1;
    complex_vector_t sqr(m_bac.empty() ? 0 : ns);
    // amp(ind) is the spectrum's value at ind, as the service gives it.
    auto accumulate = [&](auto&& amp) {
        for (size_t ind = 0; ind < nshalf && ind < ns; ++ind) {
            const float m2 = amp(ind);
            m_sum[ind] += std::sqrt((double)m2);
            m_sum2[ind] += m2;
        }
        // A wave longer than ns mirrors about its own length: with 10 samples and ns = 8, bin 6
        // has the power of bin 4, while normit_spectrum() adds back bin 2, so the difference is
        // stored.
        for (size_t ind = nshalf; ind < ns; ++ind) {
            const float m2 = amp(ind), mirror = amp(ns - ind);
            m_sum[ind] += std::sqrt((double)m2) - std::sqrt((double)mirror);
            m_sum2[ind] += (double)m2 - (double)mirror;
        }
        for (size_t ind = 0; ind < sqr.size(); ++ind)
            sqr[ind] = {amp(ind), 0};
    };
    const auto* rdft = dynamic_cast<const IRealDFT*>(m_dft.get());
    if (rdft && fwave.size() <= (size_t)INT_MAX) {
        // The lower half of the spectrum; index k above it has the power of n - k.
        const size_t n = fwave.size(), nhalf = n / 2 + 1;
        auto& half = half_spectrum(nhalf);
        rdft->fwd_r2c(fwave.data(), half.data(), (int)n, 1, 1, (int)n, 1, (int)n);
        // The direct sum does not fill sqr, so it is taken only with autocorrelations off.
        if (n == ns && sqr.empty()) {
            // Hermitian: nothing to add above the lower half.
            Veltrane::Aux::detail::add_amplitudes(half.data(), nshalf, m_sum.data(), m_sum2.data());
        }
        else {
            accumulate([&](size_t ind) { return power(half[ind < nhalf ? ind : n - ind]); });
        }
    }
    else {
        const auto fspec = DftTools::fwd_r2c(m_dft, fwave);
        accumulate([&](size_t ind) { return power(fspec.at(ind)); });
    }
    if (m_bac.empty()) return;

    // The inverse of a power spectrum is the circular autocorrelation. Products wrap round the end
    // unless m_nsamples is at least 2 * m_nticks - 1.
    const auto fbac = DftTools::inv_c2r(m_dft, sqr);
    for (size_t ind = 0; ind < m_nsamples; ++ind)
        m_bac[ind] += fbac.at(ind);

    real_vector_t fsac(m_nsamples, 0);
    // A lag has m_nticks - lag products, so the division makes a mean: 4 ticks give divisors 4, 3,
    // 2, 1. Later lags stay zero, and the divisor never reaches 0.
    for (size_t lag = 0; lag < m_nticks && lag < m_nsamples; ++lag) {
        const float s = fbac[lag] / (float)(m_nticks - lag);
        fsac[lag] = s;
        m_sac[lag] += s;
    }
    // The magnitude is taken for each wave before averaging, so psd() differs from the transform
    // of the mean sac().
    const auto cpsd = DftTools::fwd_r2c(m_dft, fsac);
    for (size_t ind = 0; ind < m_nsamples; ++ind)
        m_psd[ind] += std::abs(cpsd[ind]);
}

void Collector::merge(const Collector& other) {
    if (other.m_nsamples != m_nsamples || other.m_bac.size() != m_bac.size()) {
        raise<ValueError>("Collector: cannot merge %d samples (autocorrelations %s) into %d (%s)",
                          other.m_nsamples, other.m_bac.empty() ? "off" : "on", m_nsamples,
                          m_bac.empty() ? "off" : "on");
    }
    // Tested before the tick counts, because a collector without waves still carries the one from
    // init().
    if (other.m_nwaves == 0) return;
    if (m_nwaves && other.m_nticks != m_nticks) {
        raise<ValueError>("Collector: cannot merge waves of %d ticks into waves of %d",
                          other.m_nticks, m_nticks);
    }
    m_nticks = other.m_nticks;
    m_nwaves += other.m_nwaves;
    auto add_to = [](std::vector<double>& acc, const std::vector<double>& more) {
        for (size_t ind = 0; ind < acc.size(); ++ind)
            acc[ind] += more[ind];
    };
    add_to(m_sum, other.m_sum);
    add_to(m_sum2, other.m_sum2);
    add_to(m_bac, other.m_bac);
    add_to(m_sac, other.m_sac);
    add_to(m_psd, other.m_psd);
}

// Needs at least one wave: with m_nwaves = 0 the norm is infinite, and multiplied by the zero sums
// it gives NaN. The other averages behave alike.
spectrum_t Collector::linear() const { return normit_spectrum(m_sum, 1.0 / (double)m_nwaves); }

spectrum_t Collector::square() const { return normit_spectrum(m_sum2, 1.0 / (double)m_nwaves); }

spectrum_t Collector::rms() const {
    // The root follows the averaging: magnitudes 3 and 4 give sqrt(12.5) = 3.54 here but 3.5 in
    // linear().
    auto out = square();
    for (auto& val : out)
        val = std::sqrt(val);
    return out;
}

// Zero padding adds no energy, so the magnitudes are scaled up to those of noise filling all
// m_nsamples: 256 ticks in 1024 samples give sqrt(4) = 2.
spectrum_t Collector::amplitude() const {
    return normit_spectrum(m_sum,
                           std::sqrt((double)m_nsamples / (double)m_nticks) / (double)m_nwaves);
}

// A Rayleigh distribution has the mean sigma * sqrt(pi / 2), so the further factor sqrt(2 / pi),
// about 0.798, turns the mean magnitude into the sigma that the generators take.
spectrum_t Collector::sigmas() const {
    return normit_spectrum(m_sum,
                           std::sqrt(2.0 * (double)m_nsamples / ((double)m_nticks * 3.14159265)) /
                               (double)m_nwaves);
}

spectrum_t Collector::periodogram() const {
    return normit_spectrum(m_sum2, 1.0 / (double)(m_nwaves * m_nticks));
}

sequence_t Collector::bac() const { return normit(m_bac, 1.0 / (double)m_nwaves); }

sequence_t Collector::sac() const { return normit(m_sac, 1.0 / (double)m_nwaves); }

spectrum_t Collector::psd() const { return normit(m_psd, 1.0 / (double)m_nwaves); }

Generator::~Generator() {}

GeneratorN::GeneratorN(IDFT::pointer dft, normal_f normal)
    : dft(std::move(dft)), normal(std::move(normal)) {}
GeneratorN::~GeneratorN() {}

complex_vector_t GeneratorN::spec(const real_vector_t& sigmas) {
    const size_t n = sigmas.size();
    const size_t nhalf = n / 2;
    const size_t nextra = (n % 2 == 0) ? 1 : 0;
    const size_t mode = nhalf + nextra;
    complex_vector_t spec(n);
    // For n = 8, mode is 5 and 11 values are drawn. wave() repeats this count and the indexing
    // below; change both together, or the same draws give different waves.
    const auto draw = normal(2 * mode + 1);
    // For n = 2 the mode index nhalf + 1 would lie past the end.
    const size_t last = n ? std::min(mode, n - 1) : 0;
    for (size_t k = 0; k <= last; ++k) {
        // Empty sigmas throw here, before spec[0] is touched.
        const float sig = sigmas.at(k);
        spec.at(k) = {sig * draw.at(k), sig * draw.at(nhalf + k)};
    }
    // A real wave needs a real bin 0 and, for even n, a real bin n / 2. Taking the magnitude keeps
    // the size of the complex draw.
    spec[0] = {std::abs(spec[0]), 0};
    if (n % 2 == 0) spec[nhalf] = {std::abs(spec[nhalf]), 0};
    Spectrum::hermitian_mirror_inplace(spec);
    return spec;
}

real_vector_t GeneratorN::wave(const real_vector_t& sigmas) {
    const auto* rdft = dynamic_cast<const IRealDFT*>(dft.get());
    const size_t n = sigmas.size();
    // The exact type is compared, so a derived class goes through its own spec().
    if (typeid(*this) != typeid(GeneratorN) || !rdft || n < 3 || n > (size_t)INT_MAX) {
        return DftTools::inv_c2r(dft, spec(sigmas));
    }
    // spec() is not overridden: its lower half straight into the real inverse, the same
    // values that the mirrored spectrum would give it.
    const size_t nhalf = n / 2, mode = nhalf + (n % 2 == 0 ? 1 : 0);
    const auto draw = normal(2 * mode + 1);
    if (draw.size() < 2 * mode + 1) {
        throw std::out_of_range("GeneratorN: the normal source gave " +
                                std::to_string(draw.size()) + " values, want " +
                                std::to_string(2 * mode + 1));
    }
    auto& half = half_spectrum(nhalf + 1);
    for (size_t k = 0; k <= nhalf; ++k)
        half[k] = {sigmas[k] * draw[k], sigmas[k] * draw[nhalf + k]};
    half[0] = {std::abs(half[0]), 0};
    if (n % 2 == 0) half[nhalf] = {std::abs(half[nhalf]), 0};
    real_vector_t out(n);
    rdft->inv_c2r(half.data(), out.data(), (int)n, 1, 1, (int)(nhalf + 1), 1, (int)n);
    return out;
}

GeneratorU::GeneratorU(IDFT::pointer dft, uniform_f uniform)
    : dft(std::move(dft)), uniform(std::move(uniform)) {}
GeneratorU::~GeneratorU() {}

complex_vector_t GeneratorU::spec(const real_vector_t& sigmas) {
    const size_t n = sigmas.size();
    const size_t nhalf = n / 2;
    complex_vector_t spec(n);
    // For n = 8, u[0] and u[4] set the two real bins, u[1] to u[3] the radii and u[5] to u[7] the
    // phases. Values must lie in (0, 1]: 0 gives an infinite radius, and above 1 the root is NaN.
    const auto u = uniform(n);
    spec.at(0) = {sigmas.at(0) * std::sqrt(-2 * std::log(u.at(0))), 0};
    for (size_t k = 1; k < n - k; ++k) {
        // Box-Muller: a Rayleigh radius with a uniform phase gives independent normal real and
        // imaginary parts of width sigmas[k].
        const float r = sigmas[k] * std::sqrt(-2 * std::log(u.at(k)));
        const float a = (float)(u.at(nhalf + k) * 6.283185307179586);
        spec[k] = {r * std::cos(a), r * std::sin(a)};
    }
    if (n % 2 == 0) {
        spec[nhalf] = {sigmas[nhalf] * std::sqrt(-2 * std::log(u.at(nhalf))), 0};
    }
    Spectrum::hermitian_mirror_inplace(spec);
    return spec;
}

real_vector_t GeneratorU::wave(const real_vector_t& sigmas) {
    return DftTools::inv_c2r(dft, spec(sigmas));
}
