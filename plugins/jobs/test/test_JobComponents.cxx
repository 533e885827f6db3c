// The jobs plug-in's sources and sinks as a host drives them: loaded by name, made and
// configured through the registry, called through their node interfaces.
#include "JobsTestHelpers.h"
#include "LogCapture.h"
#include "RunCommand.h"
#include "TempFiles.h"

#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneAux/ClusterHelpersLoader.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneIO/TensorFile.h"
#include "VeltraneIface/IClusterSink.h"
#include "VeltraneIface/IClusterSource.h"
#include "VeltraneIface/IFrameSink.h"
#include "VeltraneIface/IFrameSource.h"
#include "VeltraneIface/IWaveformMap.h"
#include "VeltraneJobs/NoiseFrames.h"
#include "VeltraneJobs/ToyClusters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <filesystem>

using namespace Veltrane;
using JobsTest::configured;
using JobsTest::toy_anode;
using JobsTest::toy_clusters;
using ::testing::HasSubstr;

namespace {

    // Runs the built command-line tool and returns its exit status and output, so that tests can
    // hold a component's results against those of the command.
    TestSupport::CommandResult veltrane_aux(const std::string& args) {
        return TestSupport::run_command(std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane-aux " +
                                        args);
    }

    /// A blob sampler of the stand-in geometry as a job names it.
    std::string toy_sampler() {
        toy_anode(); // loads the geometry's plug-in
        // The sampler must be configured before a job can name it. Rows that test another key,
        // such as "datapath", need one that exists, or the sampler would be refused first.
        configured<IConfigurable>("BlobSampler", "config-test");
        return "BlobSampler:config-test";
    }

    /// The frames of a source up to its end of stream (at most limit).
    IFrame::vector drain(IFrameSource& source, size_t limit = 100) {
        IFrame::vector ret;
        IFrame::pointer frame;
        // The limit is tested before the source is called, so no frame is drawn and then dropped.
        // The null frame that ends the stream is taken from the source but not returned, so
        // callers that feed a sink must send their own.
        while (ret.size() < limit && source(frame) && frame)
            ret.push_back(frame);
        return ret;
    }

} // namespace

// Configuration errors: each names the component, the key and the value.
struct BadConfig {
    // "changes" is JSON laid over the defaults, with "@anode" and "@sampler" as placeholders;
    // "words" is a part of the expected message.
    std::string type, changes, words;
};

class JobComponentConfig : public ::testing::TestWithParam<BadConfig> {};

TEST_P(JobComponentConfig, RefusedNamingKeyAndValue) {
    const auto& bc = GetParam();
    auto changes = bc.changes;
    const auto at = changes.find("@anode");
    // The 6 is the length of "@anode", and the 8 below that of "@sampler". The names are filled in
    // here because they exist only once the toy geometry is loaded, which is later than the making
    // of the table. The first occurrence alone is replaced, so a row can hold each placeholder
    // once.
    if (at != std::string::npos) changes.replace(at, 6, toy_anode());
    const auto sampler = changes.find("@sampler");
    if (sampler != std::string::npos) changes.replace(sampler, 8, toy_sampler());
    // Rows without a placeholder have loaded nothing so far, and the lookup needs the plug-ins.
    JobsTest::load_plugins();
    auto cfgable = Factory::lookup<IConfigurable>(bc.type, "bad");
    // The configuration is put together outside the checked call, so that an error in building it
    // is not taken for the component's refusal.
    const auto cfg = update(cfgable->default_configuration(), TestSupport::parse_json(changes));
    EXPECT_THAT(TestSupport::message_of<ValueError>([&] { cfgable->configure(cfg); }),
                HasSubstr(bc.words));
}

// Most rows break one key and leave the others at their defaults, so the message must come from
// that key. One noise row sets "channels" and "ticks" to their largest values, 1000000 and
// 10000000: each is valid alone, and the pair is refused for what it needs together. Rows with an
// output of "/" show that an unwritable path is refused at configuration and not at the end of a
// job. Test names add the row index because types repeat.
INSTANTIATE_TEST_SUITE_P(
    Table, JobComponentConfig,
    ::testing::Values(
        BadConfig{"NoiseFrameSource", "[1]",
                  "NoiseFrameSource: configuration must be an object, got [1]"},
        BadConfig{"NoiseFrameSource", R"({"channels": 0})",
                  R"(NoiseFrameSource: "channels" must be an integer from 1 to 1000000, got 0)"},
        BadConfig{"NoiseFrameSource", R"({"ticks": 1.5})",
                  R"("ticks" must be an integer from 2 to 10000000, got 1.5)"},
        BadConfig{"NoiseFrameSource", R"({"tick": -1})",
                  R"("tick" must be a positive time (ns), got -1)"},
        BadConfig{"NoiseFrameSource", R"({"generator": "G"})",
                  R"("generator" must be "N" or "U", got "G")"},
        BadConfig{"NoiseFrameSource", R"({"source": "stale"})",
                  R"("source" must be "fresh" or "recycling", got "stale")"},
        BadConfig{"NoiseFrameSource", R"({"capacity": 1})",
                  R"("capacity" must be an integer from 2 to 4294967296, got 1)"},
        BadConfig{"NoiseFrameSource", R"({"replacement": 0})",
                  R"("replacement" must be a number in (0, 1], got 0)"},
        BadConfig{"NoiseFrameSource", R"({"seed": -1})",
                  R"("seed" must be an integer from 0 to 4294967295, got -1)"},
        BadConfig{"NoiseFrameSource", R"({"count": -1})", R"("count" must be an integer)"},
        BadConfig{"NoiseFrameSource", R"({"threads": -1})",
                  R"("threads" must be an integer from 0 to 256, got -1)"},
        BadConfig{"NoiseFrameSource", R"({"tag": 3})", R"("tag" must be a string, got 3)"},
        BadConfig{"NoiseFrameSource", R"({"spectrum": "/no/such.json"})",
                  R"("spectrum" "/no/such.json": )"},
        BadConfig{"NoiseFrameSource", R"({"dft": "NoSuchDFT"})",
                  R"("dft" "NoSuchDFT" is no DFT service)"},
        BadConfig{"NoiseFrameSource", R"({"channels": 1000000, "ticks": 10000000})",
                  R"("channels" 1000000 x "ticks" 10000000 need about)"},
        BadConfig{"NoiseSpectrumSink", R"({"output": "/"})",
                  R"(NoiseSpectrumSink: "output" "/": )"},
        BadConfig{"NoiseSpectrumSink", R"({"threads": 300})",
                  R"("threads" must be an integer from 0 to 256, got 300)"},
        BadConfig{"NoiseSpectrumSink", R"({"noise_name": 5})",
                  R"("noise_name" must be a string, got 5)"},
        BadConfig{"NoiseSpectrumSink", R"({"spectrum": "/no/such.json"})",
                  R"("spectrum" "/no/such.json": )"},
        BadConfig{"NoiseSpectrumSink", R"({"dft": "WaveformMap"})",
                  R"("dft" "WaveformMap" is no DFT service)"},
        BadConfig{"ToyClusterSource", R"({"anode": "AnodePlane:nonesuch"})",
                  R"(ToyClusterSource: "anode" "AnodePlane:nonesuch" is no configured anode)"},
        BadConfig{"ToyClusterSource", R"({"anode": "@anode", "blobs": 0})",
                  R"("blobs" must be an integer from 1 to 1000000, got 0)"},
        BadConfig{"ToyClusterSource", R"({"anode": "@anode", "count": "3"})",
                  R"("count" must be an integer from 0 to 2147483647, got "3")"},
        BadConfig{"ToyClusterSource", R"({"anode": "@anode", "seed": 1e20})",
                  R"("seed" must be an integer from 0 to 4294967295, got 1e+20)"},
        BadConfig{"ClusterJsonSink", R"({"outname": ""})",
                  R"(ClusterJsonSink: "outname" must not be empty)"},
        BadConfig{"ClusterJsonSink", R"({"outname": 7})", R"("outname" must be a string, got 7)"},
        BadConfig{"ClusterJsonSink", R"({"outname": "c-%s.json"})",
                  R"("outname" must hold at most one "%d" and no other "%" but "%%", got )"
                  R"("c-%s.json")"},
        BadConfig{"ClusterJsonSink", R"({"outname": "c-%d-%d.json"})", R"(at most one "%d")"},
        BadConfig{"ClusterJsonSink", R"({"outname": "/"})",
                  R"(ClusterJsonSink: "outname" "/": cannot write /: )"},
        BadConfig{"ToyClusterSource", R"({"anode": "@anode", "ident": -1})",
                  R"("ident" must be an integer from 0 to 2147483646, got -1)"},
        BadConfig{"ClusterJsonSource", R"({"anodes": ["@anode"], "inputs": ["/no/such.json"]})",
                  R"(ClusterJsonSource: "inputs"[0] "/no/such.json": No such file or directory)"},
        BadConfig{"ClusterJsonSource", R"({"anodes": ["@anode"], "inputs": ["/"]})",
                  R"(ClusterJsonSource: "inputs"[0] "/" is not a file)"},
        BadConfig{"ClusterJsonSource", R"({"inputs": [3]})",
                  R"(ClusterJsonSource: "inputs"[0] must be a string, got 3)"},
        BadConfig{
            "ClusterJsonSource", R"({"anodes": []})",
            R"(ClusterJsonSource: "anodes" must be a non-empty list of anode planes, got [])"},
        BadConfig{"ClusterJsonSource", R"({"anodes": ["AnodePlane:nonesuch"]})",
                  R"("anodes"[0] "AnodePlane:nonesuch" is no configured anode plane)"},
        BadConfig{"ClusterJsonSource", R"({"anodes": ["@anode"], "ident": 0.5})",
                  R"(ClusterJsonSource: "ident" must be an integer from 0 to 2147483647, got 0.5)"},
        BadConfig{"ClusterJsonRoundTrip", R"({"anodes": "AnodePlane"})",
                  R"(ClusterJsonRoundTrip: "anodes" must be a list of strings, got "AnodePlane")"},
        BadConfig{"ClusterJsonRoundTrip", R"({"anodes": ["@anode"], "outname": "c-%s.json"})",
                  R"(ClusterJsonRoundTrip: "outname" must hold at most one "%d" and no other )"},
        BadConfig{"ClusterJsonRoundTrip", R"({"anodes": ["@anode"], "outname": "/"})",
                  R"(ClusterJsonRoundTrip: "outname" "/": cannot write /: )"},
        BadConfig{"ClusterCompare", R"({"multiplicity": 1})",
                  R"(ClusterCompare: "multiplicity" must be an integer from 2 to 64, got 1)"},
        BadConfig{"ClusterShadowSink", R"({"leaves": ["w", "x"]})",
                  R"(ClusterShadowSink: "leaves"[1] must be "w" or "c", got "x")"},
        BadConfig{"ClusterShadowSink", R"({"leaves": []})",
                  R"(ClusterShadowSink: "leaves" must not be empty)"},
        BadConfig{"ClusterShadowSink", R"({"leaves": "wc"})",
                  R"(ClusterShadowSink: "leaves" must be a list of strings, got "wc")"},
        BadConfig{"FrameRenumber", R"({"step": 0})",
                  R"(FrameRenumber: "step" must be an integer from 1 to 2147483647, got 0)"},
        BadConfig{"FrameRenumber", R"({"first": 3e9})",
                  R"("first" must be an integer from -2147483648 to 2147483647, got 3000000000)"},
        BadConfig{"FrameRenumber", R"({"first": "1"})", R"("first" must be an integer)"},
        BadConfig{"ClusterPointTree", R"({"sampler": "NoSuchSampler"})",
                  R"(ClusterPointTree: "sampler" "NoSuchSampler" is no configured blob sampler)"},
        BadConfig{"ClusterPointTree", R"({"sampler": "@sampler", "datapath": ""})",
                  R"(ClusterPointTree: "datapath" must not be empty)"},
        BadConfig{"ClusterPointTree", R"({"sampler": "@sampler", "datapath": "t/%d/%d"})",
                  R"("datapath" must be a datapath or a pattern of one integer ("%d"), got )"
                  R"("t/%d/%d")"},
        BadConfig{"ClusterPointTree", R"({"sampler": "@sampler", "datapath": "t/%66666666666d"})",
                  R"("datapath" must be a datapath or a pattern of one integer ("%d"), got )"
                  R"("t/%66666666666d")"},
        BadConfig{"ClusterPointTree", R"({"datapath": ["t"]})",
                  R"("datapath" must be a string, got ["t"])"}),
    [](const auto& info) { return info.param.type + std::to_string(info.index); });

// Defaults are complete: every key a job may set, with its value.
struct Defaults {
    // "json" is the whole default configuration of the type, not a selection of its keys.
    std::string type, json;
};

class JobComponentDefaults : public ::testing::TestWithParam<Defaults> {};

TEST_P(JobComponentDefaults, HoldEveryKey) {
    JobsTest::load_plugins();
    auto cfgable = Factory::lookup<IConfigurable>(GetParam().type, "defaults");
    // Whole objects are compared, so a missing key, an extra key or a changed value fails. Whole
    // numbers and reals also differ as JSON values, which is why the tick is written 500.0.
    EXPECT_EQ(cfgable->default_configuration(), TestSupport::parse_json(GetParam().json));
}

// The test name is the type alone, so a type can have one row here; a second would give a
// duplicate name.
INSTANTIATE_TEST_SUITE_P(
    Table, JobComponentDefaults,
    ::testing::Values(
        Defaults{"NoiseFrameSource",
                 R"({"channels": 2560, "ticks": 6000, "tick": 500.0, "spectrum": "",
                     "noise_name": "noise", "generator": "N", "source": "fresh",
                     "capacity": 1048576, "replacement": 0.25, "seed": 12345, "count": 1,
                     "threads": 0, "dft": "FftwDFT", "tag": "", "frame_tag": ""})"},
        Defaults{"NoiseSpectrumSink",
                 R"({"output": "", "spectrum": "", "noise_name": "noise", "tag": "",
                     "dft": "FftwDFT", "threads": 0})"},
        Defaults{"ToyClusterSource",
                 R"({"anode": "AnodePlane", "blobs": 1000, "seed": 1, "count": 1,
                     "ident": 0})"},
        Defaults{"ClusterJsonSink", R"({"outname": "cluster-%d.json"})"},
        Defaults{"ClusterJsonSource", R"({"inputs": [], "anodes": ["AnodePlane"], "ident": 0})"},
        Defaults{"ClusterJsonRoundTrip", R"({"anodes": ["AnodePlane"], "outname": ""})"},
        Defaults{"ClusterCompare", R"({"multiplicity": 2})"},
        Defaults{"ClusterShadowSink", R"({"leaves": ["w", "c"]})"},
        Defaults{"FrameRenumber", R"({"first": 0, "step": 1})"},
        Defaults{"ClusterPointTree", R"({"sampler": "BlobSampler", "datapath": "pointtrees/%d"})"}),
    [](const auto& info) { return info.param.type; });

// The noise frame source.

struct CommandDraws {
    // The two choices are passed both to the command's options and to the source's keys, so the
    // strings must be valid for both.
    std::string generator, source;
};

class NoiseFrameSourceDraws : public ::testing::TestWithParam<CommandDraws> {};

TEST_P(NoiseFrameSourceDraws, FrameZeroIsTheNoiseCommandsFrame) {
    const auto& draws = GetParam();
    const auto path = JobsTest::temp_path("saved.zip");
    // The command runs with 2 threads and the source below with 3; the frames must agree all the
    // same, so the draws may not depend on how the work is shared out.
    const auto res =
        veltrane_aux("noise --channels 46 --ticks 200 --seed 9 --capacity 3000 --threads 2 "
                     "--mode tagged --generator " +
                     draws.generator + " --source " + draws.source + " --save " + path);
    // Without a successful run there is no file to read, so the test stops here.
    ASSERT_EQ(res.status, 0);
    IO::TensorFile::Reader reader(path);
    // The saved file holds the frame as tensors; its first set is turned back into a frame for the
    // comparison.
    const auto command_frame = Aux::TensorDM::as_frame(*reader.read(0)->tensors());

    // Channels, ticks, seed and capacity repeat the command's options. The two tags must be those
    // of the saved frame, because the comparison covers frame tags and trace tags.
    auto source = configured<IFrameSource>(
        "NoiseFrameSource", "like-command",
        String::format(R"({"channels": 46, "ticks": 200, "seed": 9, "capacity": 3000,
                           "threads": 3, "generator": "%s", "source": "%s", "tag": "noise",
                           "frame_tag": "generated"})",
                       draws.generator, draws.source));
    IFrame::pointer frame;
    ASSERT_TRUE((*source)(frame));
    // Idents, times, tags and samples are compared for exact equality, with no tolerance.
    JobsTest::expect_same_frame(frame, command_frame);
}

INSTANTIATE_TEST_SUITE_P(Draws, NoiseFrameSourceDraws,
                         ::testing::Values(CommandDraws{"N", "fresh"},
                                           CommandDraws{"U", "recycling"}),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, so the two
                             // values are joined by an underscore, as in "N_fresh".
                             return info.param.generator + "_" + info.param.source;
                         });

TEST(NoiseFrameSource, CountFramesThenEndOfStreamThenNothing) {
    // The seed is 2 below 2 to the power 32, so that a stream of three frames runs past the
    // largest 32-bit seed.
    auto source = configured<IFrameSource>("NoiseFrameSource", "three",
                                           R"({"channels": 46, "ticks": 200, "count": 3,
                                               "seed": 4294967294})");
    EXPECT_EQ(source->category(), INode::sourceNode);
    // A host connects nodes by these type names, so the source must announce the frame interface.
    EXPECT_EQ(source->output_types(), std::vector<std::string>{type_name<IFrame>()});

    const auto dft = Factory::lookup<IDFT>("FftwDFT");
    Jobs::NoiseFrameOptions opts;
    opts.channels = 46;
    opts.ticks = 200;
    // The null waveform matches a source that was given no spectrum of its own. The tick is left
    // at the default of the options, as it is in the source's configuration.
    const auto sigmas = Jobs::noise_sigmas(nullptr, opts.ticks, opts.tick);
    for (int ident = 0; ident < 3; ++ident) {
        // Through the type-erased call, as the host makes it.
        boost::any value;
        // The cast picks the call that fills a boost::any, which the frame interface's own call
        // does not cover; the frame is then unpacked from it.
        ASSERT_TRUE(static_cast<ISourceNodeBase&>(*source)(value));
        const auto& frame = Node::unpack<IFrame>(value);
        opts.ident = ident;
        // Each frame has its own seed, the configured one plus its number: 4294967294, 4294967295,
        // then 0, because unsigned addition wraps.
        opts.seed = 4294967294u + unsigned(ident); // wraps to 0 for the third frame
        JobsTest::expect_same_frame(frame, Jobs::generate_noise_frame(opts, dft, sigmas));
    }
    IFrame::pointer frame;
    // The end comes in two steps: one successful call with a null frame, which a host passes on
    // downstream, and from then on calls that return false.
    EXPECT_TRUE((*source)(frame));
    EXPECT_FALSE(frame);
    EXPECT_FALSE((*source)(frame));
    EXPECT_FALSE(frame);

    // Configured again, the stream starts over.
    Factory::find<IConfigurable>("NoiseFrameSource", "three")
        ->configure(TestSupport::parse_json(R"({"count": 2})"));
    // The stream had ended, so without a restart nothing would come. Two frames, not three, show
    // that the new count is in force.
    EXPECT_EQ(drain(*source).size(), 2u);
}

// The noise spectrum sink.

TEST(NoiseSpectrumSink, WritesTheSpectrumFileOfTheNoiseCommand) {
    const auto cmd_out = JobsTest::temp_path("command.json");
    const auto sink_out = JobsTest::temp_path("sink.json");
    // One run gives both references: the spectrum file through --out and the deviations through
    // the JSON report on standard output.
    const auto res =
        veltrane_aux("noise --channels 46 --ticks 200 --seed 9 --json --out " + cmd_out);
    ASSERT_EQ(res.status, 0);
    const auto report = TestSupport::parse_json(res.out);

    auto source = configured<IFrameSource>("NoiseFrameSource", "for-sink",
                                           R"({"channels": 46, "ticks": 200, "seed": 9,
                                               "tag": "noise"})");
    // The path is joined in as plain text, which closes the JSON string and object after it. The
    // sink reads the traces under the tag that the source sets.
    auto sink =
        configured<IFrameSink>("NoiseSpectrumSink", "like-command",
                               R"({"tag": "noise", "threads": 2, "output": ")" + sink_out + "\"}");
    // Set up before the stream starts, since the sink reports the deviations while frames or the
    // end marker are passed to it.
    TestSupport::LogCapture logs;
    IFrame::pointer frame;
    // The null frame is handed to the sink before the loop is left, because the sink writes its
    // file at the end of the stream.
    while ((*source)(frame)) {
        ASSERT_TRUE((*sink)(frame));
        if (!frame) break;
    }
    // The files must match byte for byte, although the sink was given 2 threads and the command no
    // thread count.
    EXPECT_EQ(JobsTest::slurp(sink_out), JobsTest::slurp(cmd_out));
    // The report holds full numbers and the log four decimals, so the expected text is formed with
    // the same rounding.
    EXPECT_TRUE(
        logs.contains(String::format("relative deviation from the spectrum max %.4f, median %.4f",
                                     report["max_relative_deviation"].asDouble(),
                                     report["median_relative_deviation"].asDouble())))
        << logs.text();
    // The frame is null by now: a second end marker is refused just as a further frame would be.
    EXPECT_THROW((*sink)(frame), RuntimeError); // after the end of stream
}

TEST(NoiseSpectrumSink, EstimateOfSeveralFramesComesBackToTheSpectrum) {
    TestSupport::TempDir dir;
    // A small shape of three samples, far from flat, so that an estimate that ignored the given
    // spectrum would not come close to it.
    const auto spectrum = dir.write(
        "shape.json", R"([{"name": "hum", "start": 0, "period": 1.0, "samples": [6, 2, 3]}])");
    const auto out = dir.str() + "/estimate.json";
    // Source and sink share these keys: the source draws noise from the shape, and the sink
    // measures deviations against the same one.
    Configuration shape;
    shape["spectrum"] = spectrum;
    shape["noise_name"] = "hum";
    auto source = configured<IFrameSource>(
        "NoiseFrameSource", "shaped",
        update(TestSupport::parse_json(R"({"channels": 46, "ticks": 200, "count": 4})"), shape));
    Configuration written = shape;
    written["output"] = out;
    auto sink = configured<IFrameSink>("NoiseSpectrumSink", "shaped", written);
    TestSupport::LogCapture logs;
    // drain leaves out the end marker, so it is sent separately below; the estimate is not
    // complete until then.
    for (const auto& frame : drain(*source))
        ASSERT_TRUE((*sink)(frame));
    ASSERT_TRUE((*sink)(IFrame::pointer()));
    // Each trace counts as one wave: 46 channels times 4 frames make 184. This shows that the sink
    // gathers over the whole stream and not per frame.
    EXPECT_TRUE(logs.contains("184 waves of 4 frames")) << logs.text();

    // The written file is read by the component that loads spectrum files for jobs, which checks
    // the format as well as the numbers.
    auto back = configured<IWaveformMap>("WaveformMap", "estimate",
                                         String::format(R"({"filename": "%s"})", out));
    const auto wf = back->waveform_lookup("hum");
    ASSERT_TRUE(wf);
    // A real wave of 200 samples has 200 / 2 + 1 = 101 separate frequencies, from zero up to and
    // including the highest.
    ASSERT_EQ(wf->waveform_samples().size(), 101u);
    // The wanted values use the 200 ticks of the source and its default tick of 500.0, so that
    // both sides lie on the same frequencies.
    const auto wanted = Jobs::noise_sigmas(Jobs::spectrum_waveform(spectrum, "hum"), 200, 500.0);
    const auto devs = Jobs::sigma_deviations(wanted, wf->waveform_samples());
    // An estimate from random waves scatters from one frequency to the next, so the bound is set
    // on the median and not on the largest deviation.
    EXPECT_LT(devs.median, 0.05);
}

TEST(NoiseSpectrumSink, WritesNothingWithoutOutputOrWithoutTraces) {
    TestSupport::TempDir dir;
    auto quiet = configured<IFrameSink>("NoiseSpectrumSink", "quiet");
    {
        // The working directory is moved to an empty one for this block, so that a file written
        // under some relative name would be found by the check below.
        TestSupport::ScopedCwd cwd(dir.path());
        // Without an output, an end of stream with no traces is accepted; with one, the same input
        // is an error, as the second half shows.
        EXPECT_TRUE((*quiet)(IFrame::pointer()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // Written after the check for emptiness, which it would upset.
    const auto kept = dir.write("kept.json", "earlier");
    auto sink = configured<IFrameSink>("NoiseSpectrumSink", "empty-stream",
                                       String::format(R"({"output": "%s"})", kept));
    // The output path is tested at configuration, and the stream then fails. Neither step may
    // truncate or replace the file that was there.
    EXPECT_THAT(TestSupport::message_of<RuntimeError>([&] { (*sink)(IFrame::pointer()); }),
                HasSubstr("no traces came to estimate from"));
    EXPECT_EQ(JobsTest::slurp(kept), "earlier");
}

TEST(NoiseSpectrumSink, TracesOfAnotherLengthAreRefused) {
    auto sink = configured<IFrameSink>("NoiseSpectrumSink", "lengths");
    // Builds a frame of one trace on channel 3, starting at tick 0, with the given number of
    // samples; the length is what this test varies.
    auto make = [](int ident, size_t nticks) {
        ITrace::vector traces{std::make_shared<Aux::SimpleTrace>(3, 0, nticks)};
        return IFrame::pointer(std::make_shared<Aux::SimpleFrame>(ident, 0.0, traces, 500.0));
    };
    // The first trace fixes the length for the whole stream, here 100, so the 80 samples of the
    // next frame are refused even though they come in another frame.
    ASSERT_TRUE((*sink)(make(0, 100)));
    TestSupport::expect_error<ValueError>(
        [&] { (*sink)(make(1, 80)); },
        "NoiseSpectrumSink: frame 1 channel 3 has 80 samples, the first trace 100");
}

// The toy cluster source and the cluster JSON sink.

TEST(ToyClusterSource, CountClustersOfTheBuilderThenEndOfStream) {
    const auto anode_tn = toy_anode();
    // "seed" and "ident" are given different values so that a mix-up of the two would show.
    auto source = configured<IClusterSource>(
        "ToyClusterSource", "toys",
        String::format(R"({"anode": "%s", "blobs": 60, "seed": 4, "count": 2, "ident": 5})",
                       anode_tn));
    const auto anode = Factory::find_tn<IAnodePlane>(anode_tn);
    for (int num = 0; num < 2; ++num) {
        ICluster::pointer cluster;
        ASSERT_TRUE((*source)(cluster));
        ASSERT_TRUE(cluster);
        EXPECT_EQ(cluster->ident(), 5 + num);
        // Cluster number n has seed 4 + n and ident 5 + n: 4 and 5 for the first, 5 and 6 for the
        // second.
        auto opts = Jobs::toy_cluster_options(60, 4 + num);
        opts.ident = 5 + num;
        // The graphs are compared through their JSON, which covers nodes and edges in full; the
        // same builder with the same options must give the same text.
        EXPECT_EQ(Aux::jsonify(cluster->graph()),
                  Aux::jsonify(Jobs::make_toy_cluster(anode, opts)->graph()));
    }
    ICluster::pointer cluster;
    // As with the frame source, one successful call delivers the null end marker, and the next
    // call returns false.
    EXPECT_TRUE((*source)(cluster));
    EXPECT_FALSE(cluster);
    EXPECT_FALSE((*source)(cluster));
}

namespace {

    /// The node counts by type and the edge counts whichever way an edge is stored.
    std::string kept_counts(const cluster_graph_t& graph) {
        std::string ret = Aux::dumps(graph);
        // Keeps the text up to and including the first ']'. Were there none, find would give npos,
        // npos + 1 would wrap to 0, and the text would become empty.
        ret = ret.substr(0, ret.find(']') + 1);
        // Edges are counted by key without regard to direction, because a loaded graph may store
        // an edge the other way round than the one that was built.
        for (const auto& [key, num] : Aux::count(graph, false, true))
            ret += " " + key + ":" + std::to_string(num);
        return ret;
    }

} // namespace

TEST(ClusterJsonSink, WritesEachClusterAsJsonThatLoadsBack) {
    TestSupport::TempDir dir;
    // The pattern is unescaped twice. String::format turns "c%%%%-%%d" into "c%%-%d", and the sink
    // turns that into "c%-7.json" for ident 7, so a literal percent sign survives in the file
    // name.
    auto sink =
        configured<IClusterSink>("ClusterJsonSink", "each",
                                 String::format(R"({"outname": "%s/c%%%%-%%d.json"})", dir.str()));
    // Ident 0 is included because it must give a file of its own, "c%-0.json", and not be taken
    // for a missing ident.
    const auto clusters = toy_clusters({0, 7});
    for (const auto& cluster : clusters)
        ASSERT_TRUE((*sink)(cluster));
    ASSERT_TRUE((*sink)(ICluster::pointer()));
    // A sink is finished once it has taken the null cluster; even a valid cluster is then refused.
    EXPECT_THROW((*sink)(clusters[0]), RuntimeError); // after the end of stream

    // The loader is given the anode the clusters were built on, as the JSON refers to the geometry
    // and does not replace it.
    const Aux::ClusterLoader loader({Factory::find_tn<IAnodePlane>(toy_anode())});
    for (const auto& cluster : clusters) {
        const auto path = String::format("%s/c%%-%d.json", dir.str(), cluster->ident());
        const auto text = JobsTest::slurp(path);
        // The text must match exactly, closing newline included, before it is parsed and loaded.
        EXPECT_EQ(text, dump_json(Aux::jsonify(cluster->graph())) + "\n");
        const auto loaded = loader.load(TestSupport::parse_json(text));
        // Counts are compared here and not JSON, since edge direction may change in loading.
        EXPECT_EQ(kept_counts(loaded), kept_counts(cluster->graph()));
    }
}

TEST(ClusterJsonSink, NeverWritesOneFileTwiceInAStream) {
    TestSupport::TempDir dir;
    // The third cluster repeats ident 1, which the pattern by ident needs below; the fixed name
    // already collides at the second.
    const auto clusters = toy_clusters({1, 2, 1});
    const auto fixed = dir.str() + "/one.json";
    auto sink = configured<IClusterSink>("ClusterJsonSink", "fixed",
                                         String::format(R"({"outname": "%s"})", fixed));
    ASSERT_TRUE((*sink)(clusters[0]));
    // A copy of the file is taken before the refused call, so that the check after it can show the
    // first cluster's data intact.
    const auto first = JobsTest::slurp(fixed);
    // The name has no "%d", so each cluster maps to the same file. The sink must refuse before it
    // opens that file for writing.
    EXPECT_THAT(TestSupport::message_of<RuntimeError>([&] { (*sink)(clusters[1]); }),
                HasSubstr("cluster 2 would overwrite " + fixed));
    EXPECT_EQ(JobsTest::slurp(fixed), first);

    auto byident = configured<IClusterSink>(
        "ClusterJsonSink", "byident", String::format(R"({"outname": "%s/c-%%d.json"})", dir.str()));
    // Idents 1 and 2 go to "c-1.json" and "c-2.json". The next cluster would go to "c-1.json"
    // again, so the sink has to remember the files of the whole stream and not just the last one.
    ASSERT_TRUE((*byident)(clusters[0]));
    ASSERT_TRUE((*byident)(clusters[1]));
    EXPECT_THAT(TestSupport::message_of<RuntimeError>([&] { (*byident)(clusters[2]); }),
                HasSubstr("cluster 1 would overwrite " + dir.str() + "/c-1.json"));
}
