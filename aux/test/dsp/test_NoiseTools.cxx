/*
 * Checks a Collector, which accumulates the spectra of waves and reports them under several
 * normalisations, and two generators, which draw random Hermitian spectra from given sigmas and
 * invert them to real waves. The collector tests use waves whose spectra are known by hand or from
 * a direct DFT. The generator tests check symmetry, the number of random values asked for and
 * short sources. The round trip joins the two halves: waves generated from known sigmas are
 * collected, and the sigmas must come back within the statistical spread. Random values come from
 * Sources, whose fixed seed makes the runs repeatable.
 */
#include "ComplexOnlyDft.h"
#include "DftTestHelpers.h"

#include "VeltraneAux/NoiseTools.h"
#include "VeltraneUtil/Exceptions.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace Veltrane;
using namespace Veltrane::DftTest;
using namespace Veltrane::Aux::NoiseTools;

namespace {

    // Standard normal and (0, 1] uniform sources from one seeded engine, counting draws.
    struct Sources {
        // The functions returned below capture this object by pointer and share its engine and
        // counter, so it has to outlive the generators that hold them.
        std::mt19937 rng{12345};
        size_t asked{0};
        normal_f normal() {
            return [this](size_t n) {
                asked += n;
                // A new distribution per call drops any spare value a normal distribution may hold
                // back. A batch then depends just on the engine's state and n.
                std::normal_distribution<float> dist;
                real_vector_t out(n);
                for (auto& v : out)
                    v = dist(rng);
                return out;
            };
        }
        uniform_f uniform() {
            return [this](size_t n) {
                asked += n;
                // This distribution gives [0, 1), so taking it from 1 moves the open end to 0. The
                // double arithmetic keeps even the smallest result above zero when it is cast to
                // float.
                std::uniform_real_distribution<double> dist;
                real_vector_t out(n);
                for (auto& v : out)
                    v = (float)(1.0 - dist(rng)); // (0, 1]
                return out;
            };
        }
    };

    // Bin 0 is its own mirror, and so is bin n/2 for even n, which forces both to be real. With n
    // = 8, bins 0 and 4 are real and bin 7 is the conjugate of bin 1. The comparison is exact, so
    // mirrored bins may not differ even by rounding.
    void expect_hermitian(const complex_vector_t& spec) {
        const size_t n = spec.size();
        ASSERT_GT(n, 0u);
        EXPECT_EQ(spec[0].imag(), 0);
        if (n % 2 == 0) {
            EXPECT_EQ(spec[n / 2].imag(), 0);
        }
        for (size_t k = 1; k < n; ++k)
            EXPECT_EQ(spec[n - k], std::conj(spec[k])) << k;
    }

    // The values differ from bin to bin and are never zero: for n = 8 they run from 0.5 to 1.375.
    real_vector_t ramp_sigmas(size_t n) {
        real_vector_t sig(n);
        for (size_t k = 0; k < n; ++k)
            sig[k] = 0.5f + (float)k / n;
        return sig;
    }

} // namespace

TEST(NoiseCollector, ZeroWavesGiveZeroSpectra) {
    Collector col(dft(), 8, false);
    col.add_safe(real_vector_t(8, 0));
    col.add_safe(real_vector_t(8, 0));
    EXPECT_EQ(col.linear(), real_vector_t(8, 0));
    EXPECT_EQ(col.square(), real_vector_t(8, 0));
    EXPECT_EQ(col.rms(), real_vector_t(8, 0));
    // With the constructor's last argument false, bac() is empty, not a row of zeros.
    EXPECT_TRUE(col.bac().empty());
    EXPECT_EQ(col.nwaves(), 2u);
}

TEST(NoiseCollector, ImpulseAutocorrelations) {
    const size_t n = 8;
    Collector col(dft(), n, true);
    real_vector_t wave(n, 0);
    // A unit impulse has power 1 in each bin, so its circular autocorrelation is 1 at lag 0. The
    // sample autocorrelation there is the mean over 8 ticks, 1/8, and a transform of that single
    // value gives the flat psd of 1/8.
    wave[0] = 1;
    col.add_safe(wave);
    real_vector_t bac(n, 0), sac(n, 0);
    bac[0] = 1;
    sac[0] = 1.0f / n;
    EXPECT_TRUE(all_near(col.bac(), bac, 1e-6));
    EXPECT_TRUE(all_near(col.sac(), sac, 1e-6));
    EXPECT_TRUE(all_near(col.psd(), real_vector_t(n, 1.0f / n), 1e-6));
}

TEST(NoiseCollector, ConstantWaveSampleAutocorrelationAtZeroLag) {
    const size_t n = 16;
    const float c = 1.5;
    Collector col(dft(), n, true);
    col.add_safe(real_vector_t(n, c));
    EXPECT_NEAR(col.sac()[0], c * c, 1e-5);
    // Zero-padded to twice its length the circular autocorrelation is the linear one, so
    // every lag of a constant wave has the mean product c^2.
    Collector padded(dft(), 2 * n, true);
    padded.add(real_vector_t(n, c));
    const auto sac = padded.sac();
    // With 16 ticks, lag 15 has one overlapping pair left, so its sum of 2.25 is divided by 1 and
    // not by 16. From lag 16 on nothing overlaps and the value is zero.
    for (size_t lag = 0; lag < 2 * n; ++lag) {
        EXPECT_NEAR(sac[lag], lag < n ? c * c : 0, 1e-4) << lag;
    }
}

TEST(NoiseCollector, NormalisationsAgree) {
    Collector col(dft(), 32, false);
    Sources src;
    auto normal = src.normal();
    for (int ind = 0; ind < 5; ++ind)
        col.add_safe(normal(32));
    const auto amp = col.amplitude();
    const auto sig = col.sigmas();
    const auto lin = col.linear();
    const auto per = col.periodogram();
    const auto sq = col.square();
    for (size_t k = 0; k < 32; ++k) {
        // The mean of a Rayleigh distribution is sigma * sqrt(pi / 2), so sigma is the mean
        // amplitude times sqrt(2 / pi), about 0.798.
        EXPECT_NEAR(sig[k], amp[k] * std::sqrt(2 / 3.14159265), 1e-5 * amp[k]);
        EXPECT_FLOAT_EQ(amp[k], lin[k]); // unpadded: nticks == nsamples
        // The periodogram is the mean power divided by the 32 ticks.
        EXPECT_FLOAT_EQ(per[k] * 32, sq[k]);
    }
}

TEST(NoiseCollector, ShortWaveIsPaddedAndRecordsTicks) {
    Collector col(dft(), 16, true);
    // Before the first wave the tick count is the padded length; the first wave then sets it to
    // its own length.
    EXPECT_EQ(col.nticks(), 16u);
    const real_vector_t wave{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    col.add(wave);
    EXPECT_EQ(col.nticks(), 10u);

    Collector ref(dft(), 16, true);
    real_vector_t padded(wave);
    padded.resize(16, 0);
    ref.add_safe(padded);
    // Exact equality holds because padding inside add() and padding by hand feed the same values
    // to the same transform.
    EXPECT_EQ(col.linear(), ref.linear());
    // Padding correction: amplitude = linear * sqrt(16 / 10).
    for (size_t k = 0; k < 16; ++k) {
        EXPECT_NEAR(col.amplitude()[k], ref.linear()[k] * std::sqrt(1.6), 1e-4);
    }
    // Lags at and beyond the real tick count stay zero.
    const auto sac = col.sac();
    // The number of overlapping pairs at a lag is 10 - lag, so from lag 10 on there is no mean to
    // form.
    for (size_t lag = 10; lag < 16; ++lag)
        EXPECT_EQ(sac[lag], 0) << lag;
    // The squares add up to 385, so the value is 38.5.
    EXPECT_NEAR(sac[0], (1 + 4 + 9 + 16 + 25 + 36 + 49 + 64 + 81 + 100) / 10.0, 1e-3);
}

TEST(NoiseCollector, RejectsBadWavesWithoutChange) {
    Collector col(dft(), 8, true);
    try {
        col.add(real_vector_t(9, 1));
        FAIL() << "no exception";
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), "Collector: wave of 9 ticks, want 1 to 8");
    }
    // An empty wave is refused as well, since add() wants at least one tick.
    EXPECT_THROW(col.add({}), ValueError);
    try {
        // add() would pad a wave of 5, but add_safe() demands the full padded length.
        col.add_safe(real_vector_t(5, 1));
        FAIL() << "no exception";
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), "Collector: wave of 5 samples is shorter than 8");
    }
    // After waves of 9, 0 and 5 ticks were refused, the wave count and the tick count must still
    // be those of a new collector.
    EXPECT_EQ(col.nwaves(), 0u);
    EXPECT_EQ(col.nticks(), 8u);
    // A default-constructed collector has no transform service or length to work with and must
    // raise.
    EXPECT_THROW(Collector().add_safe(real_vector_t(4, 0)), ValueError);
}

// The sums of waves of the padded length and of longer ones (of which the first
// frequencies count), through the real and through the complex transforms, equal the
// direct DFT's amplitudes and powers.
TEST(NoiseCollector, MixedLengthsMatchDirectSpectra) {
    auto svc = dft();
    const size_t ns = 8;
    Sources src;
    auto normal = src.normal();
    // Sums go by bin index: bin k of the 11-tick wave, at frequency k/11, is added to bin k of the
    // 8-tick ones. Length 8 returns after 11, so a change of length has to work in both
    // directions.
    std::vector<real_vector_t> waves{normal(8), normal(11), normal(8), normal(16)};
    std::vector<double> amp(ns, 0), pow(ns, 0);
    for (const auto& wave : waves) {
        const cvec_t cwave(wave.begin(), wave.end());
        const auto spec = direct_dft(cwave.data(), wave.size());
        for (size_t k = 0; k < ns; ++k) {
            amp[k] += std::abs(spec[k]) / waves.size();
            pow[k] += std::norm(spec[k]) / waves.size();
        }
    }
    for (IDFT::pointer one : {svc, IDFT::pointer(std::make_shared<ComplexOnly>(svc))}) {
        Collector col(one, ns);
        for (const auto& wave : waves)
            col.add_safe(wave);
        EXPECT_TRUE(all_near(col.linear(), amp, 1e-5));
        EXPECT_TRUE(all_near(col.square(), pow, 1e-5));
    }
}

TEST(NoiseGenerator, DrawCounts) {
    // The counts are fixed because both generators take values from a shared stream: one draw more
    // or less would shift all later noise. The counter is reset between calls to see each request
    // alone.
    auto svc = dft();
    Sources src;
    GeneratorN gn(svc, src.normal());
    gn.spec(ramp_sigmas(9));
    EXPECT_EQ(src.asked, 9u);
    src.asked = 0;
    gn.spec(ramp_sigmas(10));
    EXPECT_EQ(src.asked, 13u);
    GeneratorU gu(svc, src.uniform());
    // The uniform generator asks for exactly one value per bin, down to a single bin.
    for (size_t n : {1, 2, 9, 10}) {
        src.asked = 0;
        gu.spec(ramp_sigmas(n));
        EXPECT_EQ(src.asked, n);
    }
}

TEST(NoiseGenerator, SpectraAreHermitianAndWavesReal) {
    auto svc = dft();
    Sources src;
    GeneratorN gn(svc, src.normal());
    GeneratorU gu(svc, src.uniform());
    for (Generator* gen : std::vector<Generator*>{&gn, &gu}) {
        // Lengths 1 and 2 have just self-mirrored bins; 3 is the first with a conjugate pair.
        for (size_t n : {1, 2, 3, 9, 10, 64}) {
            const auto spec = gen->spec(ramp_sigmas(n));
            ASSERT_EQ(spec.size(), n);
            expect_hermitian(spec);
            EXPECT_EQ(gen->wave(ramp_sigmas(n)).size(), n);
        }
        // Zero sigmas must give exact zeros, whatever was drawn.
        const auto zeros = gen->wave(real_vector_t(12, 0));
        EXPECT_EQ(zeros, real_vector_t(12, 0));
    }
}

TEST(NoiseGenerator, ShortSourceOrEmptySigmasRaise) {
    auto svc = dft();
    // The source returns half of what was asked. The generator must raise and not read past the
    // end.
    GeneratorN gn(svc, [](size_t n) { return real_vector_t(n / 2, 1); });
    EXPECT_THROW(gn.spec(ramp_sigmas(8)), std::out_of_range);
    Sources src;
    GeneratorU gu(svc, src.uniform());
    EXPECT_THROW(gu.spec({}), std::out_of_range);
}

// Waves drawn from known sigmas and collected back give those sigmas. The mean of N
// Rayleigh magnitudes has a relative spread of sqrt(4/pi - 1) / sqrt(N) = 0.52 / sqrt(N).
class NoiseRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(NoiseRoundTrip, CollectedSigmasMatchInput) {
    const bool uniform = GetParam();
    auto svc = dft();
    const size_t n = 64, nwaves = 4000;
    // A real noise spectrum is symmetric; the generators read only its lower half.
    auto sigmas = ramp_sigmas(n);
    for (size_t k = n / 2 + 1; k < n; ++k)
        sigmas[k] = sigmas[n - k];
    Sources src;
    std::unique_ptr<Generator> gen;
    if (uniform) {
        gen = std::make_unique<GeneratorU>(svc, src.uniform());
    }
    else {
        gen = std::make_unique<GeneratorN>(svc, src.normal());
    }
    Collector col(svc, n, false);
    // Each wave has the full length of 64, so no padding correction enters the sigmas.
    for (size_t ind = 0; ind < nwaves; ++ind)
        col.add_safe(gen->wave(sigmas));

    // With 4000 waves this is 0.523 / 63.2 = 0.0083, so a single frequency may be off by about 4
    // percent.
    const double rel = 0.523 / std::sqrt((double)nwaves);
    const auto got = col.sigmas();
    double mean_dev = 0;
    for (size_t k = 0; k < n; ++k) {
        const double dev = (got[k] - sigmas[k]) / sigmas[k];
        EXPECT_LT(std::abs(dev), 5 * rel) << "frequency " << k;
        // Signed deviations are averaged: random errors cancel while a common scale error remains.
        // The limit below is therefore tighter, 0.0413 / sqrt(32), or about 0.7 percent.
        mean_dev += dev / n;
    }
    // Half of the modes are mirrors, so about n/2 + 1 independent estimates.
    EXPECT_LT(std::abs(mean_dev), 5 * rel / std::sqrt(n / 2.0));
}

INSTANTIATE_TEST_SUITE_P(Generators, NoiseRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Uniform" : "Normal"; });

// Waves split over collectors and merged give what one collector of them all gives.
TEST(NoiseCollector, MergeEqualsOneCollector) {
    auto svc = dft();
    Sources src;
    GeneratorN gen(svc, src.normal());
    const auto sig = ramp_sigmas(12);
    std::vector<real_vector_t> waves;
    for (int ind = 0; ind < 5; ++ind) {
        auto wave = gen.wave(sig);
        wave.resize(9); // 9 ticks padded to 12
        waves.push_back(wave);
    }
    Collector all(svc, 12, true), first(svc, 12, true), second(svc, 12, true), none(svc, 12, true);
    for (size_t ind = 0; ind < waves.size(); ++ind) {
        all.add(waves[ind]);
        (ind < 2 ? first : second).add(waves[ind]);
    }
    Collector merged(svc, 12, true);
    // Merging an empty collector first must not fix the tick count at its unused 12, or the
    // following ones with 9 ticks would be refused.
    merged.merge(none);
    merged.merge(first);
    merged.merge(second);
    EXPECT_EQ(merged.nwaves(), 5u);
    EXPECT_EQ(merged.nticks(), 9u);
    for (auto report :
         {&Collector::linear, &Collector::square, &Collector::sigmas, &Collector::periodogram,
          &Collector::bac, &Collector::sac, &Collector::psd}) {
        // Near and not equal, because the sums are added in another order and may round
        // differently.
        EXPECT_TRUE(all_near((merged.*report)(), (all.*report)()));
    }
    // One collector for each mismatch: padded length, the autocorrelation flag and the tick count,
    // 12 against 9. A refused merge must leave the wave count at 5.
    Collector other_length(svc, 10, true), no_acs(svc, 12, false), other_ticks(svc, 12, true);
    other_ticks.add(real_vector_t(12, 1.0f));
    EXPECT_THROW(merged.merge(other_length), ValueError);
    EXPECT_THROW(merged.merge(no_acs), ValueError);
    EXPECT_THROW(merged.merge(other_ticks), ValueError);
    EXPECT_EQ(merged.nwaves(), 5u);
}

namespace {

    // Its own spectra: wave() must take them.
    class FlatGenerator : public GeneratorN {
      public:
        using GeneratorN::GeneratorN;
        // A spectrum with n at bin 0 and zeros elsewhere inverts to a wave of ones, since the
        // inverse divides by n. It draws nothing from the source.
        complex_vector_t spec(const real_vector_t& sigmas) override {
            complex_vector_t out(sigmas.size());
            out[0] = {(float)sigmas.size(), 0};
            return out;
        }
    };

} // namespace

// A wave is the real inverse of the spectrum drawn from the same values.
TEST(NoiseGenerator, WaveIsInverseOfSpectrum) {
    auto svc = dft();
    for (size_t n : {3, 8, 9, 600}) {
        // Equal seeds give both generators the same values, so the wave of one can be compared
        // with the spectrum of the other.
        Sources one, two;
        GeneratorN a(svc, one.normal()), b(svc, two.normal());
        const auto sig = ramp_sigmas(n);
        const auto wave = a.wave(sig);
        EXPECT_TRUE(all_near(wave, Aux::DftTools::inv_c2r(svc, b.spec(sig)))) << n;
        // wave() must also ask for as many values as spec(), so that the two stay interchangeable
        // in a random stream.
        EXPECT_EQ(one.asked, two.asked);
    }
    Sources src;
    FlatGenerator flat(svc, src.normal());
    // A wave of four ones shows that wave() used the overriding spec() and not a built-in
    // shortcut.
    EXPECT_TRUE(all_near(flat.wave(real_vector_t(4, 1)), real_vector_t(4, 1)));
    GeneratorN shortsrc(svc, [](size_t n) { return real_vector_t(n / 2, 1); });
    EXPECT_THROW(shortsrc.wave(ramp_sigmas(8)), std::out_of_range);
}
