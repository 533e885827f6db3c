// veltrane-aux run as a user runs it: exit statuses, messages, outputs and signals.
#include "RunCommand.h"
#include "TempFiles.h"

#include "VeltraneUtil/Persist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace Veltrane;
using ::testing::HasSubstr;
using TestSupport::run_command;

namespace {

    const std::string program = VELTRANE_BINARY_DIR "/bin/veltrane-aux";

    std::string env() { return "VELTRANE_PLUGIN_PATH=" VELTRANE_BINARY_DIR "/lib "; }

    /// A job file of toy nodes: a source of "count" sets (each call "sleep_ms" long), a work
    /// node and a sink that writes the idents it received to "out".
    std::string write_job(const TestSupport::TempDir& dir, const std::string& extra_work = "") {
        // count arrives as a string and needs parseInt, while sleep is passed as code and is
        // already a number. extra_work is pasted between the braces of the work node's data, so it
        // must be Jsonnet fields such as "fail_at: 2"; empty text leaves an empty object.
        return dir.write("job.jsonnet", R"(
            local count = std.parseInt(std.extVar('count'));
            {
              plugins: ['VeltraneHostTest'],
              configs: [
                { type: 'ToySource', name: 'cli', data: { count: count, sleep_ms: std.extVar('sleep') } },
                { type: 'ToyWork', name: 'cli', data: { )" +
                                            extra_work + R"( } },
                { type: 'ToySink', name: 'cli', data: { outname: std.extVar('out') } },
              ],
              graph: [
                { tail: { node: 'ToySource:cli' }, head: { node: 'ToyWork:cli' } },
                { tail: { node: 'ToyWork:cli' }, head: { node: 'ToySink:cli' } },
              ],
            })");
    }

    std::string run_line(const TestSupport::TempDir& dir, const std::string& job, int count,
                         int sleep_ms, const std::string& more = "") {
        return env() + program + " run " + job + " -V count=" + std::to_string(count) +
               " --ext-code sleep=" + std::to_string(sleep_ms) + " -V out=" + dir.str() + "/ids " +
               more;
    }

    TEST(RunCommand, RunsAJobAndWritesItsRecordAndGraph) {
        TestSupport::TempDir dir;
        const auto job = write_job(dir);
        const auto res = run_command(run_line(dir, job, 5, 0,
                                              "--threads 2 --summary-json " + dir.str() +
                                                  "/sum.json --dot " + dir.str() + "/job.dot"),
                                     true);
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(TestSupport::file_text(dir.str() + "/ids"), "0\n1\n2\n3\n4\n");
        EXPECT_THAT(res.err, HasSubstr("ToyWork:cli"));
        EXPECT_THAT(res.err, HasSubstr("bottleneck: "));
        Configuration rec;
        std::string errs;
        ASSERT_TRUE(Persist::parse_json(TestSupport::file_text(dir.str() + "/sum.json"), rec, errs))
            << errs;
        EXPECT_EQ(rec["status"].asInt(), 0);
        EXPECT_EQ(rec["threads"].asInt(), 2);
        EXPECT_EQ(rec["config"]["configs"][0]["data"]["count"].asInt(), 5);
        // Index 2 is the sink, third in the job: five sets and the end of stream make six calls.
        EXPECT_EQ(rec["nodes"][2]["calls"].asInt(), 6);
        EXPECT_THAT(TestSupport::file_text(dir.str() + "/job.dot"),
                    HasSubstr("ToySink:cli\\n6 calls"));
        if (run_command("command -v dot").status == 0) {
            EXPECT_EQ(run_command("dot -Tsvg " + dir.str() + "/job.dot -o /dev/null").status, 0);
        }
    }

    TEST(RunCommand, DryRunPrintsTheResolvedJobAndRunsNothing) {
        TestSupport::TempDir dir;
        const auto res = run_command(run_line(dir, write_job(dir), 5, 0, "--dry-run"), true);
        ASSERT_EQ(res.status, 0) << res.err;
        Configuration cfg;
        std::string errs;
        ASSERT_TRUE(Persist::parse_json(res.out, cfg, errs)) << errs << res.out;
        EXPECT_EQ(cfg["configs"][0]["data"]["count"].asInt(), 5);
        EXPECT_EQ(cfg["configs"][0]["data"]["start"].asInt(), 0); // a default, merged
        // The sink would have written this file, so its absence shows that the job was not run.
        EXPECT_FALSE(std::filesystem::exists(dir.str() + "/ids"));
    }

    struct Usage {
        std::string name;
        std::string job;  // job file text; empty for the toy job
        std::string args; // more arguments
        std::string words;
    };

    class RunCommandUsage : public ::testing::TestWithParam<Usage> {};

    TEST_P(RunCommandUsage, ExitsTwoWithTheProblem) {
        TestSupport::TempDir dir;
        const auto& c = GetParam();
        // A row without job text gets the toy job with the misspelt key "cuont". The rows for
        // --threads and --dot get it too, so their own message must appear in spite of that
        // problem.
        const std::string job =
            c.job.empty() ? write_job(dir, "cuont: 1") : dir.write("bad.jsonnet", c.job);
        const auto res = run_command(run_line(dir, job, 3, 0, c.args), true);
        // Status 2 stands for a job or command line that is refused; a node that fails during the
        // run gives 1.
        EXPECT_EQ(res.status, 2) << res.err;
        EXPECT_THAT(res.err, HasSubstr(c.words));
        EXPECT_FALSE(std::filesystem::exists(dir.str() + "/ids"));
    }

    INSTANTIATE_TEST_SUITE_P(
        Table, RunCommandUsage,
        ::testing::Values(
            Usage{"UnknownKey", "", "",
                  "job.jsonnet: configs[1]: ToyWork:cli: unknown configuration key \"cuont\""},
            Usage{"Syntax", "{\n  plugins: [,\n}\n", "", "bad.jsonnet:2:13"},
            Usage{"MissingVariable", "{ a: std.extVar('nope') }", "",
                  "undefined external variable: nope"},
            Usage{"BadThreads", "", "--threads -1", "--threads"},
            Usage{
                "PluginNotListed", "{ configs: [{ type: 'NoiseFrameSource' }], graph: [] }", "",
                "class \"NoiseFrameSource\" is known, but none of the job's plug-ins provides it"},
            Usage{"DotIsADirectory", "", "--dot /tmp", "cannot write /tmp"}),
        [](const auto& info) { return info.param.name; });

    TEST(RunCommand, AFailingNodeExitsOneNamingItAndTheDatum) {
        TestSupport::TempDir dir;
        const auto res = run_command(run_line(dir, write_job(dir, "fail_at: 2"), 5, 0), true);
        EXPECT_EQ(res.status, 1);
        EXPECT_THAT(
            res.err,
            HasSubstr(
                "veltrane-aux run: error: ToyWork:cli (ident 2): ToyWork: told to fail at 2"));
        // Idents 0 and 1 may already have reached the sink, yet a failed run must leave no partial
        // file.
        EXPECT_FALSE(std::filesystem::exists(dir.str() + "/ids"));
    }

    TEST(RunCommand, SigtermDrainsAndTheOutputHoldsWhatWasProcessed) {
        TestSupport::TempDir dir;
        // At 5 ms a set the source would need about 500 seconds, so the signal after half a second
        // finds the job far from its end.
        const std::string line = run_line(dir, write_job(dir), 100000, 5, "--threads 2");
        // The shell puts the program in the background to learn its pid, and echo prints the
        // status that wait returns. Standard error goes to a file, so its text can be checked
        // apart from that status.
        const auto res =
            run_command(line + " 2>" + dir.str() +
                        "/err & pid=$!; sleep 0.5; kill -TERM $pid; wait $pid; echo $?");
        // 143 is 128 + 15, the number of SIGTERM.
        EXPECT_EQ(res.out, "143\n");
        EXPECT_THAT(TestSupport::file_text(dir.str() + "/err"), HasSubstr("stopped by signal 15"));
        const std::string ids = TestSupport::file_text(dir.str() + "/ids");
        // Without this, an empty file would match the empty want below.
        ASSERT_FALSE(ids.empty());
        std::string want;
        // Adds whole lines until want is at least as long as ids. They match only if ids runs from
        // 0 without gaps: a cut-off "0\n1\n2" has 5 characters, want grows to 6, and the
        // comparison fails.
        for (int ind = 0; want.size() < ids.size(); ++ind)
            want += std::to_string(ind) + "\n";
        EXPECT_EQ(ids, want);
    }

    TEST(RunCommand, SecondSignalStopsAtOnceWithoutOutput) {
        TestSupport::TempDir dir;
        // The work node takes a second per set, so the drain after the first signal is long.
        const std::string line =
            run_line(dir, write_job(dir, "spin_us: 1000000"), 100, 0, "--threads 2");
        // The second signal comes 0.2 seconds after the first, while a set still takes a full
        // second. A shell without job control starts background commands with SIGINT ignored, so
        // the program has to install its own handler for this to work. The status expected below
        // is 128 + 2.
        const auto res = run_command(line + " 2>/dev/null & pid=$!; sleep 0.5; kill -INT $pid; "
                                            "sleep 0.2; kill -INT $pid; wait $pid; echo $?");
        EXPECT_EQ(res.out, "130\n");
        EXPECT_FALSE(std::filesystem::exists(dir.str() + "/ids"));
        // Counts everything but the job file, so output left under a temporary name is noticed
        // too.
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            files += entry.path().filename() != "job.jsonnet";
        EXPECT_EQ(files, 0u);
    }

} // namespace
