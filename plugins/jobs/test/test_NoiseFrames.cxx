// Noise frame generation, its estimate and the spectrum files, as the noise command and the
// noise components share them.
#include "JobsTestHelpers.h"
#include "TempFiles.h"

#include "VeltraneIface/IDFT.h"
#include "VeltraneJobs/NoiseFrames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace Veltrane;
using namespace Veltrane::Jobs;
using ::testing::HasSubstr;

namespace {

    // The plugins are loaded before the lookup, so that the transform's type name is already known
    // to the factory when it is asked for.
    IDFT::pointer fftw() {
        JobsTest::load_plugins();
        return Factory::lookup<IDFT>("FftwDFT");
    }

    // The seed is fixed, so two frames made from equal options can be compared sample by sample.
    // 46 channels do not divide evenly by the 4 threads used below (4 x 11 leaves 2), which makes
    // the threads' shares unequal. The tick is left at its default, and tests change single fields
    // on the returned copy.
    NoiseFrameOptions small_noise(const std::string& generator, const std::string& source) {
        NoiseFrameOptions opts;
        opts.channels = 46;
        opts.ticks = 200;
        opts.generator = generator;
        opts.source = source;
        opts.capacity = 3000;
        opts.seed = 77;
        return opts;
    }

    // Joins the traces' charges in trace order, so one vector comparison covers a whole frame.
    // Channel boundaries are lost in the result, which is why channel numbers and trace lengths
    // are checked separately.
    std::vector<float> charges(const IFrame::pointer& frame) {
        std::vector<float> ret;
        for (const auto& trace : *frame->traces())
            ret.insert(ret.end(), trace->charge().begin(), trace->charge().end());
        return ret;
    }

} // namespace

class NoiseFramesThreaded : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
};

// Two frames from the same options and seed, differing only in the thread setting, have to match.
// The same sigmas serve both, so a difference can only come from the generation.
TEST_P(NoiseFramesThreaded, FrameAndEstimateDoNotDependOnTheThreads) {
    const auto dft = fftw();
    auto opts = small_noise(std::get<0>(GetParam()), std::get<1>(GetParam()));
    const auto sigmas = noise_sigmas(nullptr, opts.ticks, opts.tick);
    const auto one = generate_noise_frame(opts, dft, sigmas);
    opts.threads = 4;
    size_t last = 0, total = 0;
    const auto four = generate_noise_frame(opts, dft, sigmas, [&](size_t done, size_t all) {
        // The count has to grow strictly from call to call, starting above 0, so a repeated count
        // or one that arrives late fails here.
        EXPECT_GT(done, last);
        last = done;
        total = all;
    });
    JobsTest::expect_same_frame(four, one);
    // Progress has to end with the full channel count, not merely near it.
    EXPECT_EQ(last, 46u);
    EXPECT_EQ(total, 46u);

    // The estimates are compared for exact equality. Floating-point sums depend on the order of
    // their terms, so how the traces are split among threads must not reach the result.
    const auto traces = *one->traces();
    const auto est1 = collect_noise(dft, traces, opts.ticks, 1).sigmas();
    const auto est4 = collect_noise(dft, traces, opts.ticks, 4).sigmas();
    EXPECT_EQ(est4, est1);
}

// Combine runs each generator with each source, 2 x 2 = 4 cases.
INSTANTIATE_TEST_SUITE_P(Draws, NoiseFramesThreaded,
                         ::testing::Combine(::testing::Values("N", "U"),
                                            ::testing::Values("fresh", "recycling")));

TEST(NoiseFrames, LayoutAndTagsFollowTheOptions) {
    auto opts = small_noise("N", "fresh");
    opts.ident = 5;
    // A null waveform selects the built-in noise shape, sampled for this number of ticks.
    const auto sigmas = noise_sigmas(nullptr, opts.ticks, opts.tick);
    const auto plain = generate_noise_frame(opts, fftw(), sigmas);
    EXPECT_EQ(plain->ident(), 5);
    EXPECT_EQ(plain->time(), 0.0);
    EXPECT_EQ(plain->tick(), 500.0);
    EXPECT_TRUE(plain->frame_tags().empty());
    EXPECT_TRUE(plain->trace_tags().empty());
    // A wrong trace count ends the test here, before the loop indexes the traces by channel.
    ASSERT_EQ(plain->traces()->size(), 46u);
    for (int ch = 0; ch < 46; ++ch) {
        const auto& trace = *plain->traces()->at(ch);
        EXPECT_EQ(trace.channel(), ch);
        EXPECT_EQ(trace.tbin(), 0);
        EXPECT_EQ(trace.charge().size(), 200u);
    }
    opts.trace_tag = "noise";
    opts.frame_tag = "generated";
    const auto tagged = generate_noise_frame(opts, fftw(), sigmas);
    EXPECT_EQ(tagged->frame_tags(), IFrame::tag_list_t{"generated"});
    EXPECT_EQ(tagged->tagged_traces("noise").size(), 46u);
    // Only the tags changed between the two frames, so equal charges show that tagging takes
    // nothing from the random sequence.
    EXPECT_EQ(charges(tagged), charges(plain));
    // The opposite check: moving the seed by one has to change the samples, which a generator that
    // ignored the seed would fail.
    opts.seed += 1;
    EXPECT_NE(charges(generate_noise_frame(opts, fftw(), sigmas)), charges(plain));
}

TEST(NoiseFrames, EstimateComesBackToTheSigmas) {
    auto opts = small_noise("N", "fresh");
    // The estimate is statistical, and its scatter falls with the square root of the number of
    // waves. Going from 46 to 400 channels narrows it by about sqrt(400 / 46), roughly three
    // times, which the limits below rely on.
    opts.channels = 400;
    const auto dft = fftw();
    const auto sigmas = noise_sigmas(nullptr, opts.ticks, opts.tick);
    const auto frame = generate_noise_frame(opts, dft, sigmas);
    const auto collector = collect_noise(dft, *frame->traces(), opts.ticks, 2);
    // Each trace has to enter the estimate exactly once, also when two threads share the work.
    EXPECT_EQ(collector.nwaves(), 400u);
    const auto devs = sigma_deviations(sigmas, collector.sigmas());
    EXPECT_LT(devs.median, 0.05);
    EXPECT_LT(devs.max, 0.2);
    EXPECT_LE(devs.median, devs.max);
}

TEST(NoiseSigmas, BuiltInShapeIsMirrored) {
    // An odd length has no unpaired middle bin: bin 1 pairs with 300 and bin 150 with 151, while
    // bin 0 stands alone.
    const int n = 301;
    const auto sig = noise_sigmas(nullptr, n, 500.0);
    ASSERT_EQ(sig.size(), size_t(n));
    EXPECT_FLOAT_EQ(sig[0], float(default_sigma(0)));
    EXPECT_FLOAT_EQ(sig[7], float(default_sigma(7 * bin_width_mhz(n, 500.0))));
    for (int k = 1; k < n; ++k)
        EXPECT_EQ(sig[k], sig[n - k]) << k;
}

TEST(NoiseSigmas, SpectrumFileIsSampledAtTheBins) {
    TestSupport::TempDir dir;
    const auto path = dir.write(
        "flat.json", R"([{"name": "flat", "start": 0, "period": 0.1, "samples": [2.5, 2.5]}])");
    // A flat spectrum gives 2.5 wherever a bin falls between the two samples, so the expected
    // value does not depend on how the sampling interpolates.
    const auto sig = noise_sigmas(spectrum_waveform(path, "flat"), 40, 500.0);
    ASSERT_EQ(sig.size(), 40u);
    for (float one : sig)
        EXPECT_FLOAT_EQ(one, 2.5f);
    EXPECT_FALSE(spectrum_waveform("", "flat"));
}

TEST(NoiseSigmas, SpectrumWithoutTheWaveformOrItsSamplesIsRefused) {
    TestSupport::TempDir dir;
    const auto path =
        dir.write("empty.json", R"([{"name": "noise", "start": 0, "period": 0.1, "samples": []}])");
    // The file parses and holds a waveform, but under another name. This and the empty-samples
    // case below have separate messages, both naming the waveform and the file.
    TestSupport::expect_error<ValueError>([&] { spectrum_waveform(path, "other"); },
                                          "no waveform \"other\" in spectrum file " + path);
    TestSupport::expect_error<ValueError>([&] { spectrum_waveform(path, "noise"); },
                                          "waveform \"noise\" in spectrum file " + path +
                                              " has no samples");
    // For a file that does not exist only the exception type is checked, not its message.
    EXPECT_THROW(spectrum_waveform(dir.str() + "/absent.json", "noise"), Exception);
}

// One row of the table: the reference spectrum, the estimate set against it, and the expected
// largest and median relative deviation.
struct DeviationCase {
    std::vector<float> wanted, estimated;
    double max, median;
};

class SigmaDeviationTable : public ::testing::TestWithParam<DeviationCase> {};

// A bin's deviation is |estimated - wanted| / wanted. Only bins 0 to n/2 count, and bins with a
// wanted value of zero are left out, as they have nothing to be relative to.
TEST_P(SigmaDeviationTable, RelativeToThePositiveBinsOfTheHalfSpectrum) {
    const auto& tc = GetParam();
    const auto devs = sigma_deviations(tc.wanted, tc.estimated);
    EXPECT_DOUBLE_EQ(devs.max, tc.max);
    EXPECT_DOUBLE_EQ(devs.median, tc.median);
}

// In the first case the deviations are 0.5 and 0, bin 2 being skipped for its zero and bin 3 as a
// mirror. The median of an even count is therefore the upper middle value, 0.5, not the mean. Six
// bins use 0 to 3, giving 0, 0.25, 0.25 and 0.5, with median 0.25.
INSTANTIATE_TEST_SUITE_P(
    Cases, SigmaDeviationTable,
    ::testing::Values(DeviationCase{{1, 2, 0, 2}, {1.5, 2, 7, 9}, 0.5, 0.5}, // bins 0 to 2
                      DeviationCase{{2, 4, 8, 4, 2}, {2, 5, 6, 0, 0}, 0.25, 0.25},
                      DeviationCase{{4, 4, 4, 4, 4, 4}, {4, 5, 3, 6, 0, 0}, 0.5, 0.25}));

TEST(SigmaDeviationsRefused, WithoutPositiveBinsOrWithAShortEstimate) {
    TestSupport::expect_error<ValueError>(
        [] {
            // Both spectra have four bins, so the lengths agree and the refusal comes from the
            // zeros alone.
            sigma_deviations({0, 0, 0, 0}, {1, 1, 1, 1});
        },
        "the spectrum has no positive sigma to compare against");
    TestSupport::expect_error<ValueError>(
        [] {
            // All wanted values are positive here, so only the length can be the reason for the
            // refusal.
            sigma_deviations({1, 1, 1, 1}, {1, 1});
        },
        "an estimate of 2 bins cannot be compared with a spectrum of 4");
}

TEST(SpectrumMap, ReadsBackAsTheHalfSpectrum) {
    TestSupport::TempDir dir;
    // Six bins have a half spectrum of bins 0 to 3. The last two values, 9 and 11, deliberately
    // differ from their mirror bins, so they would show up if the map used them.
    const std::vector<float> est{3, 1.5, 0.25, 7, 9, 11};
    const double df = bin_width_mhz(6, 500.0);
    const auto map = spectrum_map("mine", est, df);
    const auto path = dir.write("est.json", dump_json_pretty(map));
    const auto wf = spectrum_waveform(path, "mine");
    EXPECT_EQ(wf->waveform_samples(), (std::vector<float>{3, 1.5, 0.25, 7}));
    EXPECT_EQ(wf->waveform_start(), 0.0);
    EXPECT_DOUBLE_EQ(wf->waveform_period(), df);
    // Sampled back at the bins of the same length, the estimate's half returns mirrored.
    const auto back = noise_sigmas(wf, 6, 500.0);
    // Bin 4 takes the value of bin 6 - 4 = 2, which is 0.25, and bin 5 that of bin 1, which is
    // 1.5. The original 9 and 11 are gone.
    EXPECT_EQ(back, (std::vector<float>{3, 1.5, 0.25, 7, 0.25, 1.5}));
}
