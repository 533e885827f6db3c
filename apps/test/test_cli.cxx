// The command-line program run end to end, as a user runs it.
#include "VeltraneIface/IConfigurable.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

namespace {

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
