// The command-line program run end to end, as a user runs it.
#include "VeltraneIface/IConfigurable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <sys/wait.h>

namespace {

    // The detector table of data/ when the environment names no search path.
    const bool kDefaultDataPath = ::setenv("VELTRANE_PATH", VELTRANE_SOURCE_DIR "/data", 0) == 0;

    struct Result {
        int status;
        std::string out;
    };

    Result run(const std::string& args) {
        const std::string cmd =
            std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane-aux " + args + " 2>/dev/null";
        FILE* pipe = popen(cmd.c_str(), "r");
        if (!pipe) return {-1, ""};
        std::string out;
        std::array<char, 4096> buf;
        size_t got;
        while ((got = fread(buf.data(), 1, buf.size(), pipe)) > 0)
            out.append(buf.data(), got);
        const int status = pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }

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
    for (const auto& one : all)
        byname[one["class"].asString()] = one;
    for (const char* cls : {"TensorPacker", "TensorSetFanin", "TensorSetUnpacker", "FftwDFT",
                            "FrameTensor", "TensorFrame", "Semaphore", "WaveformMap"}) {
        EXPECT_EQ(byname.count(cls), 1u) << cls;
    }
    EXPECT_EQ(byname["TensorPacker"]["interfaces"][0].asString(), "Veltrane::ITensorPacker");
    EXPECT_EQ(byname["TensorPacker"]["default_configuration"]["multiplicity"].asInt(), 0);
    EXPECT_FALSE(byname["FftwDFT"].isMember("default_configuration"));
    EXPECT_NE(run("components --plugin NoSuchPlugin").status, 0);
}

TEST(Cli, NoiseRoundTripOnASmallFrame) {
    const std::string spec = testing::TempDir() + "/noise-spectrum.json";
    for (const char* mode : {"unified", "tagged", "sparse"}) {
        auto res = run(std::string("noise --channels 200 --ticks 400 --json --mode ") + mode +
                       " --out " + spec);
        ASSERT_EQ(res.status, 0) << mode;
        auto report = parse(res.out);
        EXPECT_EQ(report["waves_collected"].asInt(), 200) << mode;
        // 200 waves: a per-frequency estimate is good to about 4 percent.
        EXPECT_LT(report["median_relative_deviation"].asDouble(), 0.06) << mode;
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
    for (const auto& one : parse(list.out))
        names.insert(one["detector"].asString());
    EXPECT_TRUE(names.count("toy-large") && names.count("toy-small"));

    auto res = run("detector toy-large --json");
    ASSERT_EQ(res.status, 0);
    const auto det = parse(res.out);
    ASSERT_EQ(det["anodes"].size(), 2u);
    for (const auto& anode : det["anodes"]) {
        EXPECT_EQ(anode["channels"].asInt(), 2560);
        ASSERT_EQ(anode["faces"].size(), 2u);
        for (const auto& face : anode["faces"]) {
            const auto& planes = face["planes"];
            ASSERT_EQ(planes.size(), 3u);
            EXPECT_EQ(planes[2]["plane"].asString(), "w");
            EXPECT_EQ(planes[2]["channels"].asInt(), 480);
            EXPECT_NEAR(planes[0]["angle"].asDouble(), 35.7, 0.01);
            EXPECT_NEAR(planes[1]["angle"].asDouble(), -35.7, 0.01);
            EXPECT_GE(planes[0]["segments"].size(), 3u); // wrapped: segments 0, 1, 2
            EXPECT_EQ(std::abs(face["sensitive"][0][0].asDouble()) +
                          std::abs(face["sensitive"][1][0].asDouble()),
                      94.0 + 2560.4);
        }
    }
    EXPECT_EQ(run("detector toy-small").status, 0);
    EXPECT_EQ(run("detector no-such-detector").status, 1);
}

TEST(Cli, StandInPluginsListTheirDefaults) {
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

namespace {

    /// The lines of a text by their first word.
    std::map<std::string, std::string> lines_by_first_word(const std::string& text) {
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
    for (const char* stage : {"tensors", "json"})
        EXPECT_NE(lines[stage].find("(counts kept)"), std::string::npos) << res.out;
    EXPECT_NE(lines["blob"].find("200 blobs"), std::string::npos) << res.out;
    EXPECT_NE(lines["times"].find("cluster shadow c"), std::string::npos) << res.out;

    // The JSON written after the tensor round trip loads back as that cluster.
    auto again = run("cluster --load " + file);
    ASSERT_EQ(again.status, 0) << again.out;
    const auto loaded = graph_summary(lines_by_first_word(again.out)["loaded"]);
    EXPECT_FALSE(loaded.empty()) << again.out;
    EXPECT_EQ(loaded, graph_summary(lines["tensors"]));

    std::ofstream(file) << R"({"nodes": [{"ident": 0, "type": "b", "data": {"faceid": 99}}]})";
    EXPECT_EQ(run("cluster --load " + file).status, 1);
    EXPECT_NE(run("cluster --blobs 0").status, 0);
}
