/*
 * Checks that FFTW wisdom files named in VELTRANE_FFTW_WISDOM are loaded before the first plan,
 * and that a bad file costs one warning but no correctness. FFTW keeps wisdom as state of the
 * whole process, so the parent test measures and exports a file, then starts this executable again
 * for each child test with the path list in its environment. A child first runs transforms, which
 * brings the wisdom in, and then asks the planner whether measured plans are known. The other
 * tests call the size parser, the measuring, the import and the export directly.
 */
#include "DftTestHelpers.h"

#include "VeltraneAux/FftwDFT.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Logging.h"

#include <fftw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace Veltrane;
using namespace Veltrane::DftTest;
using Veltrane::Aux::FftwDFT;
namespace FW = Veltrane::Aux::FftwWisdom;

namespace {

    // Sizes used by no other test, so that only wisdom can hold measured plans of them.
    constexpr int k_n1d = 40, k_rows = 6, k_cols = 10;

    // The process id keeps concurrent runs of the executable apart. A child has another id and
    // would build other names, so it gets its paths through the environment.
    std::string temp_path(const std::string& name) {
        return ::testing::TempDir() + "veltrane_wisdom_" + std::to_string(getpid()) + "_" + name;
    }

    // The stream's destructor flushes and closes the file, so a reader or child process started
    // after the call sees the whole text.
    void write_file(const std::string& path, const std::string& text) {
        std::ofstream out(path);
        out << text;
    }

    // Whether the process holds FFTW_MEASURE wisdom for the request, without measuring.
    bool has_measured_wisdom(const std::string& op, int nrows, int ncols, int axis, bool inplace) {
        // The cast comes before the product, so the count is formed in size_t and not in int.
        const size_t count = (size_t)nrows * ncols;
        auto* in = reinterpret_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * count));
        // FFTW plans in-place and out-of-place transforms separately, so the probe must alias the
        // buffers the same way as the request it asks about.
        auto* out =
            inplace ? in
                    : reinterpret_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * count));
        // With FFTW_WISDOM_ONLY the planner returns null when it has no fitting wisdom, where it
        // would otherwise measure. The null plan is thus the answer "no". The arrays can stay
        // uninitialised because the plan is never executed.
        const unsigned flags = FFTW_WISDOM_ONLY | FFTW_MEASURE | FFTW_PRESERVE_INPUT;
        fftwf_plan plan = nullptr;
        {
            // FFTW's planner state is shared and not thread-safe, so planning and destroying both
            // happen under the mutex that FftwDFT exposes.
            std::lock_guard<std::mutex> lock(FftwDFT::planner_mutex());
            if (op == "fwd1d") {
                plan = fftwf_plan_dft_1d(ncols, in, out, FFTW_FORWARD, flags);
            }
            else if (op == "fwd2d") {
                plan = fftwf_plan_dft_2d(ncols, nrows, in, out, FFTW_FORWARD, flags);
            }
            else {
                // For 6 rows by 10 columns, axis 1 gives 6 transforms of length 10 with stride 1
                // and distance 10. Axis 0 gives 10 transforms of length 6 with stride 10 and
                // distance 1.
                int n = axis ? ncols : nrows;
                const int howmany = axis ? nrows : ncols, stride = axis ? 1 : ncols,
                          dist = axis ? ncols : 1;
                plan = fftwf_plan_many_dft(1, &n, howmany, in, &n, stride, dist, out, &n, stride,
                                           dist, FFTW_FORWARD, flags);
            }
            // Destroying a plan leaves the wisdom in place. From here on the pointer is only
            // compared with null.
            if (plan) fftwf_destroy_plan(plan);
        }
        if (out != in) fftwf_free(out);
        fftwf_free(in);
        return plan != nullptr;
    }

    // Transforms of the wisdom sizes against the direct DFT.
    void expect_correct_results() {
        // In a child process the first call of this function is also what triggers the wisdom
        // import, so a LogCapture has to be alive before it to see the warnings.
        auto svc = dft();
        const auto x = random_cvec(k_n1d, 2);
        cvec_t spec(k_n1d);
        svc->fwd1d(x.data(), spec.data(), k_n1d);
        EXPECT_TRUE(all_near(spec, direct_dft(x.data(), k_n1d)));
        const auto a = random_cvec(k_rows * k_cols, 3);
        cvec_t rows = a;
        // Axis 1 transforms each row by itself, here in place. The input stays untouched in a,
        // from which the expected rows are computed.
        svc->fwd1b(rows.data(), rows.data(), k_rows, k_cols, 1);
        for (int row = 0; row < k_rows; ++row) {
            EXPECT_TRUE(
                all_near(cvec_t(rows.begin() + row * k_cols, rows.begin() + (row + 1) * k_cols),
                         direct_dft(a.data() + row * k_cols, k_cols)));
        }
        cvec_t back(a.size());
        cvec_t full(a.size());
        // The 2-D pair is checked as a round trip, not against the direct DFT. It also covers the
        // scale, since unnormalised transforms would return the input times 6 * 10 = 60.
        svc->fwd2d(a.data(), full.data(), k_rows, k_cols);
        svc->inv2d(full.data(), back.data(), k_rows, k_cols);
        EXPECT_TRUE(all_near(back, a));
    }

    // A logged warning line with the message.
    ::testing::Matcher<std::string> warning(const std::string& message) {
        // The start of the line is left open, so whatever the log pattern puts there does not
        // matter. EndsWith works because lines() has stripped the newline.
        return ::testing::AllOf(::testing::HasSubstr("[warning]"), ::testing::EndsWith(message));
    }

    // Captures the lines logged while it lives.
    struct LogCapture {
        // The sink keeps a reference to this stream, so text must be declared before sink: members
        // are built in order and destroyed in reverse.
        std::ostringstream text;
        spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
        LogCapture() { Log::add_output(sink); }
        // Without the removal the logger would keep the sink and write later lines into a
        // destroyed stream.
        ~LogCapture() { Log::remove_output(sink); }
        std::vector<std::string> lines() {
            std::vector<std::string> out;
            // Reads a snapshot of the text, so it can be called while the capture goes on.
            std::istringstream in(text.str());
            for (std::string line; std::getline(in, line);)
                out.push_back(line);
            return out;
        }
    };

    // Run one child test of this executable in a fresh process with the wisdom path list.
    int run_child(const std::string& test, const std::string& pathlist) {
        char exe[4096];
        // readlink does not terminate the string, hence the byte held back here and the zero
        // written at len.
        const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (len <= 0) return -1;
        exe[len] = 0;
        const std::string log = temp_path(test + ".log");
        // The assignment in front of the command sets the variable for the child alone. The
        // children are DISABLED_ so that a normal run skips them, which is why the extra flag is
        // needed, and the filter picks exactly one.
        const std::string cmd =
            "VELTRANE_FFTW_WISDOM='" + pathlist + "' '" + exe +
            "' --gtest_also_run_disabled_tests --gtest_filter='FftwWisdomChild." + test + "' > '" +
            log + "' 2>&1";
        // The status is zero only if the child ran and its test passed. Otherwise its log is
        // echoed here, before the file is removed, as the sole trace of what failed.
        const int status = std::system(cmd.c_str());
        if (status != 0) {
            std::ifstream in(log);
            std::cerr << in.rdbuf();
        }
        std::remove(log.c_str());
        return status;
    }

    // Measured wisdom for the test sizes, written to a file (the subcommand's code path).
    std::string make_wisdom_file() {
        // The caller has to remove the file.
        const std::string path = temp_path("good.wisdom");
        const auto sizes = FW::parse_sizes(std::to_string(k_n1d) + "," + std::to_string(k_rows) +
                                           "x" + std::to_string(k_cols));
        std::vector<std::string> lines;
        // The sum is 9 + 8 + 2 = 19, and the callback must have run just as often, so the returned
        // count and the reported lines agree.
        EXPECT_EQ(FW::measure(sizes, {"fwd1d", "fwd1b", "fwd2d"},
                              [&](const std::string& line) { lines.push_back(line); }),
                  3u * 3u + 8u + 2u);
        EXPECT_EQ(lines.size(), 19u);
        FW::export_to(path);
        return path;
    }

} // namespace

TEST(FftwWisdom, ParseSizes) {
    // A bare N stands for one row of N columns, so "6000" becomes 1 by 6000.
    const auto shapes = FW::parse_sizes("6000,2560x6000");
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].nrows, 1);
    EXPECT_EQ(shapes[0].ncols, 6000);
    EXPECT_EQ(shapes[1].nrows, 2560);
    EXPECT_EQ(shapes[1].ncols, 6000);
    const auto defaults = FW::default_sizes();
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[1].nrows, 2560);
    // Covers no number, zero, a negative, half a pair, a third factor and trailing text. In "5,7y"
    // the first item is fine, yet one bad item rejects the whole list.
    for (const char* bad : {"", "abc", "0", "3x", "x4", "-5", "2x3x4", "5,7y"}) {
        EXPECT_THROW(FW::parse_sizes(bad), ValueError) << bad;
    }
    try {
        FW::parse_sizes("8,abc");
        FAIL();
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err),
                  "bad size \"abc\" in \"8,abc\": want N or RxC with positive integers");
    }
}

TEST(FftwWisdom, UnknownOperation) {
    try {
        // The known operation in front must not hide the unknown one behind it.
        FW::measure(FW::parse_sizes("8"), {"fwd1d", "fwd3d"});
        FAIL();
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), "unknown DFT operation \"fwd3d\"");
    }
}

TEST(FftwWisdom, ImportWarnsOncePerBadFile) {
    const std::string missing = temp_path("missing.wisdom");
    const std::string corrupt = temp_path("corrupt.wisdom");
    write_file(corrupt, "this is not FFTW wisdom\n");
    {
        LogCapture cap;
        // The double colon leaves an empty entry between the two paths. It is skipped silently:
        // three entries, but two warnings.
        EXPECT_EQ(FW::import_files(missing + "::" + corrupt), 0u);
        const auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_THAT(lines[0], warning("FFTW wisdom file \"" + missing +
                                      "\" is missing, empty or unreadable; ignored"));
        EXPECT_THAT(lines[1],
                    warning("FFTW wisdom file \"" + corrupt + "\" is not valid wisdom; ignored"));
    }
    // Failed imports must leave the planner able to make correct plans.
    expect_correct_results();
    std::remove(corrupt.c_str());
}

TEST(FftwWisdom, ExportToARefusedTargetRaises) {
    EXPECT_THROW(FW::export_to("/nonexistent-dir/x.wisdom"), ValueError);
}

TEST(FftwWisdom, EnvironmentWisdomIsImportedOnceBeforeFirstPlan) {
    const std::string good = make_wisdom_file();
    EXPECT_EQ(run_child("DISABLED_Good", good), 0);
    const std::string corrupt = temp_path("corrupt2.wisdom");
    // Starts like real wisdom and then turns to garbage, unlike the file of the import test, which
    // never resembles wisdom.
    write_file(corrupt, "(fftw-3.3.10 fftwf_wisdom #x0 garbage");
    const std::string missing = temp_path("missing2.wisdom");
    // The good file comes last to show that bad entries ahead of it do not end the import.
    EXPECT_EQ(run_child("DISABLED_Bad", missing + ":" + corrupt + ":" + good), 0);
    std::remove(corrupt.c_str());
    std::remove(good.c_str());
}

// Children: run only in a fresh process started by the test above.

TEST(FftwWisdomChild, DISABLED_Good) {
    // Nothing may be imported before the first transform, otherwise the captured log below would
    // start too late.
    ASSERT_EQ(FftwDFT::wisdom_imports(), 0u);
    {
        LogCapture cap;
        expect_correct_results();
        for (const auto& line : cap.lines()) {
            EXPECT_EQ(line.find("wisdom file"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(FftwDFT::wisdom_imports(), 1u);
    // Two placements, two shapes (6x10 and its transpose) and two axes make eight batched probes.
    for (bool inplace : {false, true}) {
        EXPECT_TRUE(has_measured_wisdom("fwd1d", 1, k_n1d, -1, inplace));
        EXPECT_TRUE(has_measured_wisdom("fwd2d", k_rows, k_cols, -1, inplace));
        for (int axis : {0, 1}) {
            EXPECT_TRUE(has_measured_wisdom("fwd1b", k_rows, k_cols, axis, inplace));
            EXPECT_TRUE(has_measured_wisdom("fwd1b", k_cols, k_rows, axis, inplace));
        }
    }
    // No measured wisdom for a size the file does not hold.
    EXPECT_FALSE(has_measured_wisdom("fwd1d", 1, 2 * k_n1d + 1, -1, false));
    // More transforms after the import must not import again, so the counter stays at 1.
    expect_correct_results();
    EXPECT_EQ(FftwDFT::wisdom_imports(), 1u);
}

TEST(FftwWisdomChild, DISABLED_Bad) {
    // Works only when started through run_child, which sets the variable. The entries are the
    // missing, the corrupt and the good file, in that order.
    const auto files = String::split(std::getenv("VELTRANE_FFTW_WISDOM"), ":");
    ASSERT_EQ(files.size(), 3u);
    {
        LogCapture cap;
        expect_correct_results();
        const auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_THAT(lines[0], warning("FFTW wisdom file \"" + files[0] +
                                      "\" is missing, empty or unreadable; ignored"));
        EXPECT_THAT(lines[1],
                    warning("FFTW wisdom file \"" + files[1] + "\" is not valid wisdom; ignored"));
    }
    EXPECT_EQ(FftwDFT::wisdom_imports(), 1u);
    EXPECT_TRUE(has_measured_wisdom("fwd1d", 1, k_n1d, -1, false));
}
