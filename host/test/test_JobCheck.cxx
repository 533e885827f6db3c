// A job is checked whole before anything runs: every problem, one line each.
#include "JobTestHelpers.h"

#include "TempFiles.h"

#include <gmock/gmock.h>

using namespace Veltrane;
using namespace Veltrane::HostTest;
using ::testing::HasSubstr;

namespace {

    // One row: a faulty job, and the words its message must carry right after the "job.jsonnet: "
    // prefix.
    struct BadJob {
        std::string name;
        std::string text; // the whole job
        std::string words;
    };

    // Must stand above bad_jobs: these constants are initialized in the order of the file, and the
    // rows call with(), which reads this string. Two plug-ins are listed because some rows name
    // classes beyond the toy nodes, such as FrameTensor.
    const std::string plugins = R"("plugins": ["VeltraneHostTest", "VeltraneAux"])";
    std::string with(const std::string& configs, const std::string& graph) {
        return "{" + plugins + ", \"configs\": " + configs + ", \"graph\": " + graph + "}";
    }

    // Node names differ from row to row, since nodes are looked up by type and name within the
    // process. Rows with an empty graph also collect the message that it has no edges, so the test
    // searches all problems for the row's own words. In the cycle row, port 0 of the split feeds
    // port 1 of the join while port 1 feeds the sink, so every port has its edge and only the loop
    // is at fault.
    const std::vector<BadJob> bad_jobs{
        {"NotAnObject", "[1, 2]", "the job must be an object"},
        {"UnknownTopKey", R"({"grpah": [], "graph": []})", "unknown key \"grpah\""},
        {"MissingPlugin", R"({"plugins": ["VeltraneNoSuch"], "graph": []})",
         "plugins[0]: plug-in \"VeltraneNoSuch\" cannot be loaded"},
        {"UnknownType", with(R"([{"type": "ToySorce"}])", "[]"),
         "configs[0]: unknown component type \"ToySorce\" (close names: ToySource)"},
        {"UnknownKey", with(R"([{"type": "ToySource", "name": "c3", "data": {"cuont": 2}}])", "[]"),
         "configs[0]: ToySource:c3: unknown configuration key \"cuont\" (close: count)"},
        {"ConfigureFails",
         with(R"([{"type": "ToySource", "name": "c4", "data": {"count": -1}}])", "[]"),
         "configs[0]: ToySource:c4: configure failed: ToySource: \"count\" must not be negative: "
         "-1"},
        {"DataNotObject", with(R"([{"type": "ToySource", "name": "c5", "data": 3}])", "[]"),
         "configs[0]: \"data\" must be an object, not 3"},
        {"ConfiguredTwice",
         with(R"([{"type": "ToyWork", "name": "c6"}, {"type": "ToyWork", "name": "c6"}])", "[]"),
         "configs[1]: ToyWork:c6 is configured twice"},
        {"NotANode", with("[]", "[" + edge("FftwDFT", "ToySink:c7") + "]"),
         "graph[0].tail: FftwDFT is not a node: class \"FftwDFT\" is registered as Veltrane::IDFT"},
        {"PortOutside", with("[]", "[" + edge("ToySource:c8", "ToySink:c8", 1) + "]"),
         "graph[0]: ToySource:c8 has no output port 1 (it has 1)"},
        {"NegativePort", with("[]", "[" + edge("ToySource:c9", "ToySink:c9", -1) + "]"),
         "graph[0].tail.port: a port is an integer from 0, not -1"},
        {"TypeMismatch", with("[]", "[" + edge("ToySource:c10", "FrameTensor:c10") + "]"),
         "graph[0]: ToySource:c10 port 0 gives Veltrane::ITensorSet but FrameTensor:c10 port 0 "
         "takes Veltrane::IFrame"},
        {"InputWithoutEdge",
         with("[]", "[" + edge("ToySource:c11", "ToyJoin:c11") + "," +
                        edge("ToyJoin:c11", "ToySink:c11") + "]"),
         "node ToyJoin:c11: input port 1 has no edge"},
        {"InputWithTwoEdges",
         with("[]", "[" + edge("ToySource:c12", "ToySink:c12") + "," +
                        edge("ToySource:c12b", "ToySink:c12") + "]"),
         "node ToySink:c12: input port 0 has 2 edges (one is allowed)"},
        {"OutputWithoutEdge",
         with("[]", "[" + edge("ToySource:c13", "ToySplit:c13") + "," +
                        edge("ToySplit:c13", "ToySink:c13") + "]"),
         "node ToySplit:c13: output port 1 has no edge"},
        {"Cycle",
         with("[]", "[" + edge("ToySource:c14", "ToyJoin:c14") + "," +
                        edge("ToyJoin:c14", "ToyWork:c14") + "," +
                        edge("ToyWork:c14", "ToySplit:c14") + "," +
                        edge("ToySplit:c14", "ToyJoin:c14", 0, 1) + "," +
                        edge("ToySplit:c14", "ToySink:c14", 1) + "]"),
         "cycle: ToyJoin:c14 -> ToyWork:c14 -> ToySplit:c14 -> ToyJoin:c14"},
        {"NoSource", with("[]", "[" + edge("ToyWork:c15", "ToySink:c15") + "]"),
         "the graph has no source node"},
        {"NoEdges", with("[]", "[]"), "the graph has no edges"},
    };

    class JobCheck : public ::testing::TestWithParam<BadJob> {};

    TEST_P(JobCheck, ReportsTheProblemAndDoesNotRun) {
        const auto job = Host::resolve(json_of(GetParam().text), "job.jsonnet");
        EXPECT_FALSE(job.ok());
        EXPECT_THAT(all_problems(job), HasSubstr("job.jsonnet: " + GetParam().words));
        // run() refuses a job with problems by throwing, rather than returning a report with a
        // status.
        EXPECT_THROW(Host::run(job), ValueError);
    }

    INSTANTIATE_TEST_SUITE_P(Table, JobCheck, ::testing::ValuesIn(bad_jobs),
                             [](const auto& info) { return info.param.name; });

    TEST(JobCheck, EveryProblemIsReportedNotOnlyTheFirst) {
        // Three faults of different kinds: an unknown type, an unknown key and an edge between
        // unlike types. The edge is checked although its source, m1, has a bad key, so one problem
        // must not hide the next.
        const auto job = Host::resolve(
            json_of(with(
                R"([{"type": "ToySorce"}, {"type": "ToySource", "name": "m1", "data": {"x": 1}}])",
                "[" + edge("ToySource:m1", "FrameTensor:m1") + "]")),
            "job.jsonnet");
        EXPECT_THAT(all_problems(job), HasSubstr("\"ToySorce\""));
        EXPECT_THAT(all_problems(job), HasSubstr("\"x\""));
        EXPECT_THAT(all_problems(job), HasSubstr("takes Veltrane::IFrame"));
        for (const auto& one : job.problems)
            EXPECT_EQ(one.find('\n'), std::string::npos) << one;
    }

    TEST(JobCheck, ResolvedJobHoldsDefaultsMergedWithData) {
        const auto job = toy_job(R"([{"type": "ToySource", "name": "r1", "data": {"count": 7}}])",
                                 "[" + edge("ToySource:r1", "ToySink:r1") + "]");
        ASSERT_TRUE(job.ok()) << all_problems(job);
        const auto res = job.resolved();
        ASSERT_EQ(res["configs"].size(), 2u); // the sink appears only in the graph
        EXPECT_EQ(res["configs"][0]["data"]["count"].asInt(), 7);
        // start was not given: the 0 comes from the node's defaults, while the given count of 7 is
        // kept.
        EXPECT_EQ(res["configs"][0]["data"]["start"].asInt(), 0);
        // The node found only in the graph follows the configured one, so the sink is entry 1.
        EXPECT_EQ(res["configs"][1]["type"].asString(), "ToySink");
        EXPECT_EQ(res["graph"][0]["head"]["node"].asString(), "ToySink:r1");
        EXPECT_EQ(res["graph"][0]["head"]["port"].asInt(), 0);
    }

    TEST(JobLoad, JsonnetWithVariablesCodeAndSearchPath) {
        TestSupport::TempDir dir;
        // The import names no directory, and the library is not beside the job file, so it is
        // found only through the jpath entry below.
        dir.write("lib/helpers.libsonnet", "{ twice(x): 2 * x }");
        const std::string file = dir.write("job.jsonnet", R"(
            local h = import 'helpers.libsonnet';
            { name: std.extVar('who'), n: h.twice(std.extVar('n')) })");
        Host::LoadOptions opts;
        // who is passed as plain text and n as code. The evaluator turns "21" into the number 21,
        // which twice() doubles to 42; as a string it could not be multiplied.
        opts.ext_str["who"] = "noise";
        opts.ext_code["n"] = "21";
        opts.jpath.push_back((dir.path() / "lib").string());
        const auto cfg = Host::load_job(file, opts);
        EXPECT_EQ(cfg["name"].asString(), "noise");
        EXPECT_EQ(cfg["n"].asInt(), 42);
    }

    TEST(JobLoad, ErrorsCarryTheEvaluatorsLineAndColumn) {
        TestSupport::TempDir dir;
        const std::string syntax = dir.write("syntax.jsonnet", "{\n  a: 1,\n  b: ,\n}\n");
        try {
            Host::load_job(syntax);
            ADD_FAILURE() << "no error";
        }
        catch (const ValueError& err) {
            EXPECT_THAT(error_message(err), HasSubstr("syntax.jsonnet:3:6"));
        }
        const std::string missing = dir.write("var.jsonnet", "{ a: std.extVar('nope') }");
        try {
            Host::load_job(missing);
            ADD_FAILURE() << "no error";
        }
        catch (const ValueError& err) {
            EXPECT_THAT(error_message(err), HasSubstr("undefined external variable: nope"));
        }
        // An absent file gives the same exception type as a faulty one, so a caller can handle
        // both in one place.
        EXPECT_THROW(Host::load_job((dir.path() / "absent.jsonnet").string()), ValueError);
    }

} // namespace
