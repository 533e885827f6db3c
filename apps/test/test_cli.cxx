// The command-line program run end to end, as a user runs it.
#include "VeltraneIface/IConfigurable.h"

#include "RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

namespace {

    // The detector table of data/ when the environment names no search path.
    const bool kDefaultDataPath = ::setenv("VELTRANE_PATH", VELTRANE_SOURCE_DIR "/data", 0) == 0;

    // The result is one command line for the shell, so the arguments must already be quoted as the
    // shell needs them.
    std::string app(const std::string& args) {
        return std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane-aux " + args;
    }

    /// Run the program; its standard error is discarded.
    Veltrane::TestSupport::CommandResult run(const std::string& args) {
        return Veltrane::TestSupport::run_command(app(args));
    }

    /// Run the program with standard error captured too.
    Veltrane::TestSupport::CommandResult run_full(const std::string& args) {
        return Veltrane::TestSupport::run_command(app(args), true);
    }

    // jsoncpp's stream operator throws on text that is not JSON, so output that is broken or mixed
    // with other lines fails the test here.
    Veltrane::Configuration parse(const std::string& text) {
        Veltrane::Configuration ret;
        std::istringstream(text) >> ret;
        return ret;
    }

} // namespace

TEST(Cli, ComponentsListsClassesInterfacesAndDefaults) {
    auto res = run("components --json");
    ASSERT_EQ(res.status, 0);
    auto all = parse(res.out);
    std::map<std::string, Veltrane::Configuration> byname;
    // Indexed by class so that the checks do not depend on the order in which the program lists
    // the components.
    for (const auto& one : all)
        byname[one["class"].asString()] = one;
    for (const char* cls : {"TensorPacker", "TensorSetFanin", "TensorSetUnpacker", "FftwDFT",
                            "FrameTensor", "TensorFrame", "Semaphore", "WaveformMap"}) {
        EXPECT_EQ(byname.count(cls), 1u) << cls;
    }
    EXPECT_EQ(byname["TensorPacker"]["interfaces"][0].asString(), "Veltrane::ITensorPacker");
    EXPECT_EQ(byname["TensorPacker"]["default_configuration"]["multiplicity"].asInt(), 0);
    // A component without settings has no such key at all, as opposed to an empty object.
    EXPECT_FALSE(byname["FftwDFT"].isMember("default_configuration"));
    EXPECT_NE(run("components --plugin NoSuchPlugin").status, 0);
}

TEST(Cli, NoiseRoundTripOnASmallFrame) {
    // Each mode overwrites this file, so the later round with --spectrum reads the estimate left
    // by the last mode, sparse.
    const std::string spec = testing::TempDir() + "/noise-spectrum.json";
    for (const char* mode : {"unified", "tagged", "sparse"}) {
        auto res = run(std::string("noise --channels 200 --ticks 400 --json --mode ") + mode +
                       " --out " + spec);
        ASSERT_EQ(res.status, 0) << mode;
        auto report = parse(res.out);
        // One wave for each of the 200 channels shows that the frame came back from the tensors
        // with no channel lost.
        EXPECT_EQ(report["waves_collected"].asInt(), 200) << mode;
        // 200 waves: a per-frequency estimate is good to about 4 percent.
        EXPECT_LT(report["median_relative_deviation"].asDouble(), 0.06) << mode;
        // The largest deviation over all frequencies lies much further out than the median, hence
        // the wider bound.
        EXPECT_LT(report["max_relative_deviation"].asDouble(), 0.3) << mode;
    }
    // The estimated spectrum loads back as the input of another round.
    auto again = run("noise --channels 200 --ticks 400 --json --generator U --spectrum " + spec);
    ASSERT_EQ(again.status, 0);
    EXPECT_LT(parse(again.out)["median_relative_deviation"].asDouble(), 0.06);

    EXPECT_NE(run("noise --ticks 1").status, 0);
    EXPECT_NE(run("noise --spectrum /no/such/file.json").status, 0);
}

TEST(Cli, DetectorListsTheTableAndDescribesOne) {
    auto list = run("detector --json");
    ASSERT_EQ(list.status, 0);
    std::set<std::string> names;
    // The temporary returned by parse lives for the whole loop, as it is the range itself and not
    // a part of one.
    for (const auto& one : parse(list.out))
        names.insert(one["detector"].asString());
    EXPECT_TRUE(names.count("toy-large") && names.count("toy-small"));

    auto res = run("detector toy-large --json");
    ASSERT_EQ(res.status, 0);
    const auto det = parse(res.out);
    // The sizes are asserted, not merely expected, before they are relied on: the test stops here
    // if the shape of the table is wrong.
    ASSERT_EQ(det["anodes"].size(), 2u);
    for (const auto& anode : det["anodes"]) {
        EXPECT_EQ(anode["channels"].asInt(), 2560);
        ASSERT_EQ(anode["faces"].size(), 2u);
        for (const auto& face : anode["faces"]) {
            const auto& planes = face["planes"];
            ASSERT_EQ(planes.size(), 3u);
            // The planes are expected in a fixed order with "w" last. The first two are told apart
            // by the sign of their angle, 35.7 and -35.7 degrees.
            EXPECT_EQ(planes[2]["plane"].asString(), "w");
            EXPECT_EQ(planes[2]["channels"].asInt(), 480);
            EXPECT_NEAR(planes[0]["angle"].asDouble(), 35.7, 0.01);
            EXPECT_NEAR(planes[1]["angle"].asDouble(), -35.7, 0.01);
            EXPECT_GE(planes[0]["segments"].size(), 3u); // wrapped: segments 0, 1, 2
            // The two x limits of the sensitive volume are summed without their signs, so one
            // expected value serves both faces of an anode, whichever side they look to and
            // whichever limit comes first: 94.0 + 2560.4 = 2654.4.
            EXPECT_EQ(std::abs(face["sensitive"][0][0].asDouble()) +
                          std::abs(face["sensitive"][1][0].asDouble()),
                      94.0 + 2560.4);
        }
    }
    EXPECT_EQ(run("detector toy-small").status, 0);
    // An unknown detector is a usage error, so the status is exactly 2 and not just any failure.
    EXPECT_EQ(run("detector no-such-detector").status, 2);
}

TEST(Cli, StandInPluginsListTheirDefaults) {
    // --plugin is given twice, which also shows that the names add up and the second does not
    // replace the first.
    auto res = run("components --json --plugin VeltraneGen --plugin VeltraneSigProc");
    ASSERT_EQ(res.status, 0);
    std::map<std::string, Veltrane::Configuration> byname;
    for (const auto& one : parse(res.out))
        byname[one["class"].asString()] = one;
    EXPECT_EQ(byname["Random"]["default_configuration"]["generator"].asString(), "default");
    EXPECT_EQ(byname["AnodePlane"]["default_configuration"]["faces"][0]["cathode"].asDouble(),
              2560.4);
    EXPECT_EQ(byname["WireSchemaFile"]["interfaces"][0].asString(), "Veltrane::IWireSchema");
    EXPECT_TRUE(byname["FieldResponse"]["default_configuration"].isMember("filename"));
}

// The random draws of every channel are its own: the frame and its estimate do not depend
// on the thread count, for fresh and recycled draws.
TEST(CliNoise, ResultsIndependentOfThreads) {
    // Both sources are tried because they draw in different ways: a stream for each channel, or a
    // ring of values shared between the channels, where the order of use could easily depend on
    // the threads.
    for (const char* source : {"fresh", "recycling"}) {
        // 150 channels are no multiple of the 64 that make a block: they give two full blocks and
        // one of 22. With 4 threads there are then more threads than blocks.
        const std::string base =
            std::string("noise --channels 150 --ticks 301 --json --source ") + source;
        const std::string out1 = testing::TempDir() + "/noise-threads-1.json",
                          outn = testing::TempDir() + "/noise-threads-n.json";
        // Reads the file as raw text, so the comparison covers every digit written and not only
        // the figures in the report.
        auto slurp = [](const std::string& path) {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        // The run with one thread is the reference for all the others.
        const auto one = parse(run(base + " --threads 1 --out " + out1).out);
        for (const char* threads : {"2", "3", "4"}) {
            const auto many = parse(run(base + " --threads " + threads + " --out " + outn).out);
            // Every estimated sigma the same.
            EXPECT_EQ(slurp(outn), slurp(out1)) << source << threads;
            // The report repeats the option, which shows that the thread count was taken up and
            // the runs compared did differ in it.
            EXPECT_EQ(many["threads"].asInt(), std::atoi(threads));
            for (const char* key : {"max_relative_deviation", "median_relative_deviation"}) {
                // Compared exactly and without a tolerance on purpose: sums added up in another
                // order would differ in the last digits, and that must not happen.
                EXPECT_EQ(many[key].asDouble(), one[key].asDouble()) << source << threads << key;
            }
        }
        // A little looser than the 0.06 used for 200 channels, as 150 waves give a coarser
        // estimate.
        EXPECT_LT(one["median_relative_deviation"].asDouble(), 0.08) << source;
        // Removed after each source, so that the second one cannot be compared with files the
        // first has left.
        std::remove(out1.c_str());
        std::remove(outn.c_str());
    }
}

// Options out of range and outputs that cannot be written are refused before any work,
// with the figure.
TEST(CliNoise, RefusesBadRequestsUpFront) {
    struct Case {
        const char* args;
        const char* says; // in the one line on standard error
    };
    // The two large cases pass the parser, since each number fits an int, and are refused by the
    // memory check. One channel of 2000000000 ticks counts 8e9 bytes a frame, 16e9 for two, and
    // 80e9 for the collection's working arrays, about 96 GB in all. The other cases fail on one
    // option, and the text looked for names that option or the bad value.
    const Case cases[] = {
        {"--mode spars", "spars"},
        {"--generator X", "X"},
        {"--source other", "other"},
        {"--tick 0", "--tick"},
        {"--tick -5", "--tick"},
        {"--replacement 0", "--replacement"},
        {"--replacement 1.5", "--replacement"},
        {"--threads 0", "--threads"},
        {"--capacity 1", "--capacity"},
        {"--channels 2000000 --ticks 1000000", "GB"},
        {"--channels 1 --ticks 2000000000", "--channels 1 --ticks 2000000000: the job needs"},
        {"--channels 0", "--channels: Value 0 not in range"},
        {"--channels -5", "--channels: Value -5 not in range"},
        {"--ticks 1", "--ticks: Value 1 not in range"},
        {"--out /no/such/dir/spectrum.json", "/no/such/dir/spectrum.json"},
        {"--save /dev/null", "--save: cannot write /dev/null: it is a character device"},
        {"--spectrum no-such-spectrum.json", "no file \"no-such-spectrum.json\" in any of"},
    };
    for (const auto& one : cases) {
        const auto res = run_full(std::string("noise ") + one.args);
        // All of them are usage errors, whether the parser, a file check or the memory check
        // refuses them.
        EXPECT_EQ(res.status, 2) << one.args;
        EXPECT_NE(res.err.find(one.says), std::string::npos) << one.args << ": " << res.err;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro, Clang through __has_feature.
#define VELTRANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test sits in an #if of its own because a preprocessor without __has_feature could not parse
// the call on the same line as the defined() test.
#define VELTRANE_ASAN 1
#endif
#endif

// Under an address-space limit the memory checks count everything the job holds (the
// recycling ring too) against what the limit leaves, and small jobs still run.
TEST(CliNoise, MemoryChecksHonourTheAddressSpaceLimit) {
#ifdef VELTRANE_ASAN
    // GTEST_SKIP returns from the test, so nothing below runs under the sanitizer.
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
    // ulimit -v counts in KiB, so the limit is about 3.07e9 bytes. It is set in the shell started
    // for this one command and does not touch the test program itself.
    auto limited = [](const std::string& args) {
        return Veltrane::TestSupport::run_command("ulimit -v 3000000; " + app(args), true);
    };
    // The ring alone takes 4294967296 x 4 bytes, about 17.2e9, although the frame has its default
    // size; this fails only if the ring is counted. The second job is large through its ticks
    // instead.
    for (const char* args : {"noise --source recycling --capacity 4294967296",
                             "noise --channels 1 --ticks 2000000000"}) {
        const auto res = limited(args);
        EXPECT_EQ(res.status, 2) << args << ": " << res.err;
        EXPECT_NE(res.err.find("the job needs about"), std::string::npos) << res.err;
    }
    // The counterpart of the refusals: a small job must still load its plug-ins and run within the
    // same limit.
    EXPECT_EQ(limited("noise --channels 8 --ticks 64").status, 0);
}

// A spectrum without samples, or without a positive one, is refused before the work, not a run
// that reports no deviation.
TEST(CliNoise, EmptySpectrumIsAnError) {
    const std::string spec = testing::TempDir() + "/empty-spectrum.json";
    {
        // The block closes the stream, and so writes the file out, before the program reads it.
        std::ofstream out(spec);
        out << R"([{"name": "noise", "start": 0.0, "period": 0.001, "samples": []}])";
    }
    EXPECT_EQ(run("noise --channels 10 --ticks 100 --spectrum " + spec).status, 2);
    {
        // Opening the file again empties it first. This spectrum does have samples, but none is
        // positive, so it tests the other way for a spectrum to be of no use.
        std::ofstream out(spec);
        out << R"([{"name": "noise", "start": 0.0, "period": 0.001, "samples": [0, 0]}])";
    }
    EXPECT_EQ(run("noise --channels 10 --ticks 100 --spectrum " + spec).status, 2);
    std::remove(spec.c_str());
}

TEST(Cli, VersionAndHelp) {
    auto version = run_full("--version");
    EXPECT_EQ(version.status, 0);
    // rfind from position 0 can match only at the start, so this tests that the text begins with
    // the program's name.
    EXPECT_EQ(version.out.rfind("veltrane-aux ", 0), 0u) << version.out;
    EXPECT_EQ(run_full("--help").status, 0);
    // A subcommand's help succeeds even though the options it requires are missing.
    EXPECT_EQ(run_full("dft-wisdom --help").status, 0);
}

// args and says may hold the marks OUT and BADJSON, which the test replaces by file paths of its
// own. says is looked for anywhere in the message.
struct CliErrorCase {
    std::string args;
    int status;
    std::string says;
};

class CliErrors : public testing::TestWithParam<CliErrorCase> {};

TEST_P(CliErrors, ExitStatusAndOneLineOnStandardError) {
    const auto& c = GetParam();
    // The process number keeps the files apart when several test processes run at the same time in
    // one directory.
    const std::string out =
        testing::TempDir() + "/cli-errors-wisdom-" + std::to_string(getpid()) + ".txt";
    // A file left by an earlier run would make the last check, that nothing was written, fail
    // without cause.
    std::remove(out.c_str());
    // A cluster JSON file that does not parse: the parser's whole message is kept.
    const std::string bad =
        testing::TempDir() + "/cli-errors-bad-" + std::to_string(getpid()) + ".json";
    std::ofstream(bad) << "{\"nodes\": [1,\n";
    // Replaces the first occurrence of each mark. It is used on the expected text as well as on
    // the arguments, because some messages quote the path.
    auto fill = [&](std::string text) {
        for (const auto& [mark, path] : {std::pair{"OUT", out}, {"BADJSON", bad}}) {
            if (auto pos = text.find(mark); pos != std::string::npos)
                text.replace(pos, std::string(mark).size(), path);
        }
        return text;
    };
    const std::string args = fill(c.args);
    auto res = run_full(args);
    std::remove(bad.c_str());
    EXPECT_EQ(res.status, c.status) << args << "\n" << res.err;
    EXPECT_NE(res.err.find(fill(c.says)), std::string::npos) << res.err;
    // Exactly one line end: a parser message of several lines has to be joined into one, and no
    // usage text may follow it.
    EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << res.err;
    EXPECT_EQ(res.err.rfind("veltrane-aux: ", 0), 0u) << res.err;
    // Nothing was written.
    EXPECT_FALSE(std::ifstream(out).good()) << args;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliErrors,
    testing::Values(
        // Usage errors.
        CliErrorCase{"", 2, "a subcommand is required: cluster, components, detector"},
        CliErrorCase{"components extra-arg", 2, "extra-arg"},
        CliErrorCase{"components --no-such-option", 2, "no-such-option"},
        CliErrorCase{"dft-wisdom --sizes 8", 2, "--out"},
        CliErrorCase{"dft-wisdom --out OUT --sizes 8 --ops fwd1d,fwd1", 2, "fwd1"},
        CliErrorCase{"dft-wisdom --out /no/such/dir/wisdom.txt --sizes 8", 2, "/no/such/dir"},
        CliErrorCase{"dft-wisdom --out / --sizes 8", 2, "is a directory"},
        // Other errors.
        CliErrorCase{"components --plugin NoSuchPlugin", 1, "NoSuchPlugin"},
        CliErrorCase{"dft-wisdom --out OUT --sizes 8,abc", 2, "--sizes: bad size \"abc\""},
        CliErrorCase{"dft-wisdom --out OUT --sizes abc", 2, "--sizes: bad size \"abc\""},
        CliErrorCase{"dft-wisdom --out OUT --sizes 67108863x67108863", 2,
                     "--sizes: size 67108863x67108863: the job needs about"},
        CliErrorCase{"no-such-command", 2,
                     "unknown subcommand \"no-such-command\"; the subcommands are cluster, "
                     "components, detector, dft-wisdom, noise, run, tensors"},
        CliErrorCase{"noise --log-level loud", 2, "--log-level: loud not in"},
        CliErrorCase{"cluster --load /no/such/cluster.json", 2, "/no/such/cluster.json"},
        CliErrorCase{"cluster --load BADJSON", 2,
                     "cannot parse cluster JSON file \"BADJSON\": * Line 2, Column 1 Syntax "
                     "error: value, object or array expected."},
        CliErrorCase{"cluster --blobs 1000000", 2, "--blobs 1000000: the job needs"},
        CliErrorCase{"cluster --detector no-such-detector --json OUT", 2,
                     "--detector: unknown detector \"no-such-detector\""},
        CliErrorCase{"detector no-such-detector", 2,
                     "unknown detector \"no-such-detector\"; the detectors are toy-large, "
                     "toy-small"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Cli, DftWisdomWritesItsFile) {
    const std::string out = testing::TempDir() + "/cli-wisdom-" + std::to_string(getpid()) + ".txt";
    std::remove(out.c_str());
    auto res = run_full("dft-wisdom --out " + out + " --sizes 8 --ops fwd1d,inv1d");
    ASSERT_EQ(res.status, 0) << res.err;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    // The wisdom text that FFTW exports carries the library's name, so this tells a real export
    // from an empty or foreign file.
    EXPECT_NE(text.str().find("fftw"), std::string::npos);
}

namespace {

    /// The lines of a text by their first word.
    std::map<std::string, std::string> lines_by_first_word(const std::string& text) {
        // When two lines start with the same word, the later one is kept; blank lines are filed
        // under the empty string.
        std::map<std::string, std::string> ret;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            ret[first] = line;
        }
        return ret;
    }

    /// The cluster summary of a summary line, without its round-trip mark.
    std::string graph_summary(const std::string& line) {
        const auto beg = line.find("graph:");
        if (beg == std::string::npos) return "";
        // For "json graph: b:200  (counts kept)" this gives "graph: b:200". If no mark follows,
        // the length passed is larger than the rest of the line, and substr stops at its end.
        return line.substr(beg, line.find("  (", beg) - beg);
    }

} // namespace

TEST(Cli, ClusterRoundTripsAndShadowsAndReadsItsOwnJson) {
    const std::string file = testing::TempDir() + "/cluster-cmd.json";
    auto res = run("cluster --blobs 200 --json " + file);
    ASSERT_EQ(res.status, 0);
    auto lines = lines_by_first_word(res.out);
    ASSERT_TRUE(lines.count("built")) << res.out;
    EXPECT_NE(lines["built"].find("b:200"), std::string::npos) << res.out;
    // Looking up a stage that was not printed gives an empty line, in which the mark is not found,
    // so a missing stage fails here as well.
    for (const char* stage : {"tensors", "json"})
        EXPECT_NE(lines[stage].find("(counts kept)"), std::string::npos) << res.out;
    EXPECT_NE(lines["blob"].find("200 blobs"), std::string::npos) << res.out;
    EXPECT_NE(lines["times"].find("cluster shadow c"), std::string::npos) << res.out;

    // The JSON written after the tensor round trip loads back as that cluster.
    auto again = run("cluster --load " + file);
    ASSERT_EQ(again.status, 0) << again.out;
    const auto loaded = graph_summary(lines_by_first_word(again.out)["loaded"]);
    // Without this check two summaries that could not be found would both be empty and compare
    // equal below.
    EXPECT_FALSE(loaded.empty()) << again.out;
    EXPECT_EQ(loaded, graph_summary(lines["tensors"]));

    // The file is valid JSON, but its content is no usable cluster. That gives status 1, while a
    // file that cannot be parsed at all is a usage error with status 2.
    std::ofstream(file) << R"({"nodes": [{"ident": 0, "type": "b", "data": {"faceid": 99}}]})";
    EXPECT_EQ(run("cluster --load " + file).status, 1);
    EXPECT_NE(run("cluster --blobs 0").status, 0);
}
