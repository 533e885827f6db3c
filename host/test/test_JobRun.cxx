// Running jobs: order kept whatever the threads, end of stream through every node category,
// errors that name their node, data in flight bounded, a stop that drains.
#include "JobTestHelpers.h"

#include "TempFiles.h"
#include "VeltraneHost/Report.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>
#include <numeric>
#include <thread>

using namespace Veltrane;
using namespace Veltrane::HostTest;
using ::testing::HasSubstr;

namespace {

    std::vector<int> iota_of(int count, int start = 0) {
        std::vector<int> ret(count);
        std::iota(ret.begin(), ret.end(), start);
        return ret;
    }

    // The checks do not end the function, because a report has to be returned; for a job with
    // problems run() throws next.
    Host::RunReport run_ok(const Host::Job& job, int threads) {
        EXPECT_TRUE(job.ok()) << all_problems(job);
        Host::RunOptions opts;
        opts.threads = threads;
        const auto report = Host::run(job, opts);
        EXPECT_EQ(report.status, 0) << report.error;
        return report;
    }

    /// A chain, a fan-out into two chains joined again, and two sources merged by a hydra, all
    /// with work whose time depends on the ident, so that nodes finish out of order.
    Host::Job mixed_job(const std::string& tag, int count) {
        // Full node name with the tag in front of the short name: tag "order1" and "w1" give
        // "ToyWork:order1w1". A new tag gives a run its own nodes.
        auto n = [&](const std::string& type, const std::string& name) {
            return type + ":" + tag + name;
        };
        const std::string jitter = R"({"jitter_us": 300})";
        // Only nodes with data are listed; split, join, merge and sink enter through the graph
        // with their defaults. Source b starts at 1000, so the values of the two streams do not
        // overlap while count is at most 1000.
        const std::string configs =
            "[{\"type\": \"ToySource\", \"name\": \"" + tag +
            "a\", \"data\": {\"count\": " + std::to_string(count) +
            "}}, {\"type\": \"ToySource\", \"name\": \"" + tag +
            "b\", \"data\": {\"count\": " + std::to_string(count) + ", \"start\": 1000}}," +
            "{\"type\": \"ToyWork\", \"name\": \"" + tag + "w1\", \"data\": " + jitter + "}," +
            "{\"type\": \"ToyWork\", \"name\": \"" + tag + "w2\", \"data\": " + jitter + "}," +
            "{\"type\": \"ToyWork\", \"name\": \"" + tag + "w3\", \"data\": " + jitter + "}]";
        // Port 0 of the split goes through w2 to input 0 of the join, port 1 through w3 to input
        // 1. The jitter lets one branch overtake the other, so the inputs of the join have to be
        // paired in order. The merge takes the joined stream at input 0 and source b at input 1.
        const std::string graph = "[" + edge(n("ToySource", "a"), n("ToyWork", "w1")) + "," +
                                  edge(n("ToyWork", "w1"), n("ToySplit", "s")) + "," +
                                  edge(n("ToySplit", "s"), n("ToyWork", "w2"), 0) + "," +
                                  edge(n("ToySplit", "s"), n("ToyWork", "w3"), 1) + "," +
                                  edge(n("ToyWork", "w2"), n("ToyJoin", "j"), 0, 0) + "," +
                                  edge(n("ToyWork", "w3"), n("ToyJoin", "j"), 0, 1) + "," +
                                  edge(n("ToyJoin", "j"), n("ToyMerge", "m"), 0, 0) + "," +
                                  edge(n("ToySource", "b"), n("ToyMerge", "m"), 0, 1) + "," +
                                  edge(n("ToyMerge", "m"), n("ToySink", "out")) + "]";
        return toy_job(configs, graph);
    }

    TEST(JobRunThreaded, InputsArriveInProducerOrderAtOneAndEightThreads) {
        std::vector<std::vector<int>> seen;
        for (const int threads : {1, 8}) {
            const std::string tag = "order" + std::to_string(threads);
            run_ok(mixed_job(tag, 60), threads);
            const auto& sink = toy_sink(tag + "out");
            EXPECT_TRUE(sink.ended());
            seen.push_back(sink.received());
        }
        // Both streams whole and in order. The merge sees one value of each stream per call, so
        // it interleaves them: what it sees does not depend on which producer ran first.
        std::vector<int> want;
        // Gives 0, 1000, 1, 1001 and so on up to 59, 1059: 120 values.
        for (int ind = 0; ind < 60; ++ind) {
            want.push_back(ind);
            want.push_back(1000 + ind);
        }
        EXPECT_EQ(seen[0], want);
        EXPECT_EQ(seen[1], seen[0]);
    }

    TEST(JobRunThreaded, EndOfStreamPassesEveryCategoryWithNoData) {
        // With a count of 0 the sources send only the end of stream, which has to pass the split,
        // join and merge to reach the sink.
        const auto report = run_ok(mixed_job("empty", 0), 4);
        EXPECT_TRUE(toy_sink("emptyout").ended());
        EXPECT_TRUE(toy_sink("emptyout").received().empty());
        for (const auto& node : report.nodes)
            EXPECT_GE(node.calls, 1u); // every node saw the end of stream
    }

    TEST(JobRunThreaded, OutputFilesAreByteIdenticalWhateverTheThreads) {
        TestSupport::TempDir dir;
        std::vector<std::string> texts;
        for (const int threads : {1, 8}) {
            const std::string out = (dir.path() / ("ids" + std::to_string(threads))).string();
            const std::string tag = "file" + std::to_string(threads);
            // The source has no entry in configs and runs on its defaults; the three lines
            // expected below come from that.
            run_ok(toy_job("[{\"type\": \"ToySink\", \"name\": \"" + tag +
                               "\", \"data\": {\"outname\": \"" + out +
                               "\"}}, {\"type\": \"ToyWork\", \"name\": \"" + tag +
                               "\", \"data\": {\"jitter_us\": 200}}]",
                           "[" + edge("ToySource:" + tag, "ToyWork:" + tag) + "," +
                               edge("ToyWork:" + tag, "ToySink:" + tag) + "]"),
                   threads);
            // The stream buffer iterators copy raw characters, newlines included, where >> would
            // skip them. A missing file gives an empty text, which the comparisons below reject.
            std::ifstream in(out);
            texts.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
        EXPECT_EQ(texts[0], "0\n1\n2\n");
        EXPECT_EQ(texts[1], texts[0]);
    }

    struct Failing {
        std::string name;
        std::string node;  // the node told to fail at ident 5
        std::string datum; // what the error says of the datum
    };

    class JobRunFails : public ::testing::TestWithParam<Failing> {};

    TEST_P(JobRunFails, ErrorNamesNodeAndIdentAndLeavesNoOutput) {
        TestSupport::TempDir dir;
        const std::string tag = "fail" + GetParam().name;
        const std::string out = (dir.path() / "ids").string();
        std::string configs =
            "[{\"type\": \"ToySource\", \"name\": \"" + tag +
            "\", \"data\": {\"count\": 50}}, {\"type\": \"ToySink\", \"name\": \"" + tag +
            "\", \"data\": {\"outname\": \"" + out + "\"}}]";
        const std::string failing = GetParam().node + ":" + tag;
        auto job = toy_job(configs, "[" + edge("ToySource:" + tag, "ToyWork:" + tag) + "," +
                                        edge("ToyWork:" + tag, "ToySink:" + tag) + "]");
        ASSERT_TRUE(job.ok()) << all_problems(job);
        // fail_at is added after resolving, because the node that gets it changes from row to row
        // and the work node has no entry in configs. The component's whole config, not just the
        // new key, is passed to configure() again.
        for (auto& comp : job.components) {
            if (comp.tn() != failing) continue;
            comp.config["fail_at"] = 5;
            std::dynamic_pointer_cast<IConfigurable>(comp.object)->configure(comp.config);
        }
        Host::RunOptions opts;
        opts.threads = 4;
        const auto report = Host::run(job, opts);
        EXPECT_EQ(report.status, 1);
        // Row Function expects "ToyWork:failFunction (ident 5): " and row Source
        // "ToySource:failSource: ". A source has no input to name, and the colon right after its
        // name makes sure that no ident is claimed.
        EXPECT_THAT(report.error, HasSubstr(failing + GetParam().datum + ": "));
        EXPECT_THAT(report.error, HasSubstr("told to fail at 5"));
        EXPECT_FALSE(std::filesystem::exists(out));
    }

    INSTANTIATE_TEST_SUITE_P(Table, JobRunFails,
                             ::testing::Values(Failing{"Source", "ToySource", ""},
                                               Failing{"Function", "ToyWork", " (ident 5)"},
                                               Failing{"Sink", "ToySink", " (ident 5)"}),
                             [](const auto& info) { return info.param.name; });

    TEST(JobRun, DataInFlightStayWithinTheLimit) {
        // The sink spins 2 ms per set, so without a limit the faster source would fill the graph
        // with waiting sets.
        auto job = toy_job(R"([{"type": "ToySource", "name": "lim", "data": {"count": 40}},
                               {"type": "ToySink", "name": "lim", "data": {"spin_us": 2000}}])",
                           "[" + edge("ToySource:lim", "ToyWork:lim") + "," +
                               edge("ToyWork:lim", "ToySink:lim") + "]");
        // The peak is kept for the whole process, so sets of earlier tests would count without the
        // reset.
        reset_peak_live_sets();
        Host::RunOptions opts;
        opts.threads = 4;
        opts.max_in_flight = 3;
        const auto report = Host::run(job, opts);
        EXPECT_EQ(report.status, 0) << report.error;
        EXPECT_EQ(toy_sink("lim").received(), iota_of(40));
        // The limit, and one more that the source made and the limiter holds back.
        EXPECT_LE(peak_live_sets(), 4);
        EXPECT_EQ(live_sets(), 0);
    }

    TEST(JobRun, StopDrainsWhatIsInFlightAndEndsTheStreams) {
        TestSupport::TempDir dir;
        const std::string out = (dir.path() / "ids").string();
        // 100000 sets at 2 ms each would take 200 seconds, so the stop after 100 ms comes long
        // before the natural end.
        auto job = toy_job(
            R"([{"type": "ToySource", "name": "stop", "data": {"count": 100000, "sleep_ms": 2}},
                               {"type": "ToySink", "name": "stop", "data": {"outname": ")" +
                out + "\"}}]",
            "[" + edge("ToySource:stop", "ToySink:stop") + "]");
        // run() blocks this thread until the job ends, so the request has to come from another
        // one.
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Host::request_stop(SIGTERM);
        });
        Host::RunOptions opts;
        opts.threads = 2;
        const auto report = Host::run(job, opts);
        // Join first: the request is then surely made before it is cleared, and a thread destroyed
        // unjoined would end the program.
        stopper.join();
        // The request names no job and so belongs to the process; 0 clears it so that later runs
        // are not stopped.
        Host::request_stop(0);
        EXPECT_EQ(report.status, 128 + SIGTERM);
        const auto got = toy_sink("stop").received();
        EXPECT_TRUE(toy_sink("stop").ended());
        // An empty list would equal iota_of(0) and prove nothing about the order or about gaps.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got, iota_of(int(got.size())));
        // A stopped run keeps its output, unlike a failed one.
        EXPECT_TRUE(std::filesystem::exists(out));
    }

    TEST(JobRun, StallWarningNamesTheNodeOnce) {
        auto job = toy_job(R"([{"type": "ToySource", "name": "stall", "data": {"count": 2}},
                               {"type": "ToyWork", "name": "stall", "data": {"spin_us": 700000}}])",
                           "[" + edge("ToySource:stall", "ToyWork:stall") + "," +
                               edge("ToyWork:stall", "ToySink:stall") + "]");
        Host::RunOptions opts;
        opts.threads = 2;
        // Each set keeps the work node busy for 0.7 seconds, more than twice this limit, so a
        // warning repeated per interval or per set would show up again.
        opts.stall_seconds = 0.3;
        ::testing::internal::CaptureStderr();
        const auto report = Host::run(job, opts);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(report.status, 0);
        const std::string line = "warning: ToyWork:stall has been busy on one call";
        EXPECT_THAT(err, HasSubstr(line));
        // The first and last occurrence are at the same place only if there is just one. Both
        // searches also agree when nothing is found, which is why the check above is needed.
        EXPECT_EQ(err.find(line), err.rfind(line)) << err;
    }

    TEST(JobRun, ReportTableJsonAndDotFollowTheRun) {
        const auto job = toy_job(R"([{"type": "ToySource", "name": "rep", "data": {"count": 4}}])",
                                 "[" + edge("ToySource:rep", "ToySplit:rep") + "," +
                                     edge("ToySplit:rep", "ToySink:rep", 0) + "," +
                                     edge("ToySplit:rep", "ToySink:rep2", 1) + "]");
        const auto report = run_ok(job, 2);
        const std::string table = Host::summary_table(job, report);
        EXPECT_THAT(table, HasSubstr("ToySplit:rep"));
        EXPECT_THAT(table, HasSubstr("bottleneck: "));
        EXPECT_THAT(table, HasSubstr("peak memory"));
        const auto rec = Host::summary_json(job, &report);
        EXPECT_EQ(rec["status"].asInt(), 0);
        EXPECT_TRUE(rec["error"].isNull());
        EXPECT_EQ(rec["plugins"][0]["name"].asString(), "VeltraneHostTest");
        EXPECT_THAT(rec["plugins"][0]["path"].asString(), HasSubstr("libVeltraneHostTest.so"));
        // Nodes stand in the order in which configs and then the edges first name them:
        // ToySource:rep, ToySplit:rep, ToySink:rep, ToySink:rep2.
        ASSERT_EQ(rec["nodes"].size(), 4u);
        EXPECT_EQ(rec["nodes"][0]["node"].asString(), "ToySource:rep");
        // The end of stream is not counted as emitted, though it is counted as a call.
        EXPECT_EQ(rec["nodes"][0]["emitted"].asInt(), 4);
        EXPECT_EQ(rec["nodes"][1]["calls"].asInt(), 5); // four sets and the end of stream
        const std::string dot = Host::dot(job, &report);
        EXPECT_THAT(dot, HasSubstr("[label=\"ToySplit:rep\\n5 calls, "));
        // n1 is the split and n3 the second sink; the label reads output port 1 to input port 0,
        // then the type carried.
        EXPECT_THAT(dot, HasSubstr("n1 -> n3 [label=\"1 → 0\\nITensorSet\"]"));
    }

} // namespace
