// veltrane-aux cluster: a toy cluster (or one read from cluster JSON) carried through the
// cluster tensor converters and the cluster JSON form, with its blob and cluster shadows:
// the summary before and after each round trip, the shadow graphs' sizes and the time of
// each stage. The command checks its options, then runs its job through the host:
//
//   ToyClusterSource | ClusterJsonSource -> ClusterTensor -> TensorCluster
//       -> ClusterJsonRoundTrip (--json) -> ClusterCompare port 2
//   TensorCluster -> ClusterCompare port 1;  the source -> ClusterCompare port 0
//   ClusterCompare -> ClusterShadowSink
#include "Commands.h"
#include "JobShortcut.h"

#include "VeltraneAux/Testing.h"
#include "VeltraneJobs/ClusterCompare.h"
#include "VeltraneJobs/ClusterJsonRoundTrip.h"
#include "VeltraneJobs/ClusterJsonSource.h"
#include "VeltraneJobs/ClusterShadowSink.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/String.h"
#include "VeltraneUtil/Testing.h"

#include <sys/stat.h>

#include <chrono>
#include <iomanip>
#include <iostream>
#include <vector>

using namespace Veltrane;

namespace {

    // An empty load means a toy cluster is built from blobs and seed. An empty json_out leaves the
    // "wrote" line and the write stage out of the report.
    struct Options {
        std::string detector{"toy-small"};
        size_t blobs{1000};
        unsigned seed{1};
        std::string json_out;
        std::string load;
    };

    // Peak bytes of the job per blob of a toy cluster, measured.
    constexpr uint64_t k_bytes_per_blob = 64 << 10;

    /// The check step: the detector, the cluster JSON to load and the memory the job needs,
    /// before any work. Returns the idents of the detector's anodes.
    std::vector<int> check_inputs(const Options& opts) {
        std::vector<int> idents;
        // A toolkit exception from building the anodes and the empty-list error below both end as
        // usage errors. The list must not be empty because source() later takes its first entry.
        App::usage_check(
            [&] {
                for (const auto& anode : Testing::anodes(opts.detector))
                    idents.push_back(anode->ident());
                if (idents.empty())
                    raise<ValueError>("detector \"%s\" has no anodes", opts.detector);
            },
            "--detector");
        // The toy estimate grows linearly with the blob count: the default 1000 blobs times 65536
        // bytes asks for about 65.5 MB.
        if (opts.load.empty()) {
            App::usage_check([&] {
                App::check_memory(String::format("--blobs %d", opts.blobs),
                                  opts.blobs * k_bytes_per_blob);
            });
            return idents;
        }
        struct stat st {};
        // A failed stat counts as 0 bytes, so the memory check has nothing to refuse and the file
        // is left to read_cluster_json().
        const uint64_t bytes = ::stat(opts.load.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
        App::usage_check([&] {
            // The size is checked before parsing because parsing already uses memory in proportion
            // to it. The parsed result is dropped: the call is made only so that a bad file is
            // found before the job starts, and the job's source is given the same path again.
            App::check_memory("--load " + opts.load, bytes * Jobs::bytes_per_json_byte);
            Jobs::read_cluster_json(opts.load);
        });
        return idents;
    }

    /// Instance name of the job's nodes.
    const char* const k_name = "cluster";

    // All the job's nodes share one instance name, so the type alone tells them apart:
    // tn("ClusterTensor") gives "ClusterTensor:cluster". The graph edges and the look-ups in
    // report() both use this form, which must match the names passed to component().
    std::string tn(const std::string& type) { return type + ":" + k_name; }

    // Builds one entry of the job's configs list. The data is copied in, so a caller can go on
    // changing and reusing its own object afterwards.
    Configuration component(const std::string& type, const std::string& name,
                            const Configuration& data) {
        Configuration ret;
        ret["type"] = type;
        ret["name"] = name;
        ret["data"] = data;
        return ret;
    }

    // The tail port is fixed at 0 because the nodes of this job send from their first port; only
    // ClusterCompare receives on other ports, through hport.
    Configuration edge(const std::string& tail, const std::string& head, int hport = 0) {
        Configuration ret;
        ret["tail"]["node"] = tail;
        ret["tail"]["port"] = 0;
        ret["head"]["node"] = head;
        ret["head"]["port"] = hport;
        return ret;
    }

    // Starts as an array so that an empty list gives [] and not null.
    Configuration strings(const std::vector<std::string>& items) {
        Configuration ret = Json::arrayValue;
        for (const auto& one : items)
            ret.append(one);
        return ret;
    }

    /// The stand-in geometry of the detector as the example jobs configure it, with an anode
    /// plane "AnodePlane:<ident>" for each anode.
    void add_geometry(Configuration& configs, const std::string& detector,
                      const std::vector<int>& idents) {
        // det is const, so looking up a key it lacks gives null; on a non-const value the same
        // look-up would insert the key.
        const Configuration det = Testing::detectors("detectors.jsonnet")[detector];
        // The table may give one field file or a list of them; only the first of a list is used.
        const Configuration fields = det["fields"].isArray() ? det["fields"][0] : det["fields"];
        Configuration data;
        data["filename"] = det["wires"];
        configs.append(component("WireSchemaFile", "", data));
        // The wires entry already holds its own copy of data, so replacing the file name here
        // affects the FieldResponse alone.
        data["filename"] = fields;
        configs.append(component("FieldResponse", "", data));
        for (const int ident : idents) {
            Configuration anode;
            anode["ident"] = ident;
            anode["wire_schema"] = "WireSchemaFile";
            // Makes two mirrored faces, the positive one first: sign 1 puts anode and response at
            // 94.0 and the cathode at 2560.4, and sign -1 negates all three.
            for (const double sign : {1.0, -1.0}) {
                Configuration face;
                face["anode"] = sign * 94.0;
                face["response"] = sign * 94.0;
                face["cathode"] = sign * 2560.4;
                anode["faces"].append(face);
            }
            configs.append(component("AnodePlane", std::to_string(ident), anode));
        }
    }

    /// The source of the job: the toy cluster on the first anode or the loaded one, ident 1.
    Configuration source(const Options& opts, const Configuration& anodes) {
        Configuration data;
        data["ident"] = 1;
        if (!opts.load.empty()) {
            data["inputs"] = strings({opts.load});
            data["anodes"] = anodes;
            return component("ClusterJsonSource", k_name, data);
        }
        data["anode"] = anodes[0];
        // The cast selects one JsonCpp constructor; a bare size_t is ambiguous among the integer
        // overloads on some platforms.
        data["blobs"] = Json::UInt64(opts.blobs);
        data["seed"] = opts.seed;
        data["count"] = 1;
        return component("ToyClusterSource", k_name, data);
    }

    /// The job of the command, in the form of a job file's value.
    Configuration cluster_job(const Options& opts, const std::vector<int>& idents) {
        Configuration anodes = Json::arrayValue;
        for (const int ident : idents)
            anodes.append(String::format("AnodePlane:%d", ident));
        Configuration job;
        job["plugins"] = strings({"VeltraneGen", "VeltraneSigProc", "VeltraneAux", "VeltraneJobs"});
        job["configs"] = Json::arrayValue;
        add_geometry(job["configs"], opts.detector, idents);
        // The source is built before the graph because its type depends on the options; its node
        // name is read back from this value, so the same edges serve either source.
        const Configuration src = source(opts, anodes);
        job["configs"].append(src);
        job["configs"].append(component("ClusterTensor", k_name, Json::objectValue));
        Configuration data;
        data["anodes"] = anodes;
        job["configs"].append(component("TensorCluster", k_name, data));
        // data still holds the anodes given to TensorCluster, so the round trip gets the same list
        // plus its output name.
        data["outname"] = opts.json_out;
        job["configs"].append(component("ClusterJsonRoundTrip", k_name, data));
        // Three inputs: ports 0, 1 and 2 carry the source, tensor and JSON versions of the
        // cluster, the order in which report() labels the summaries.
        Configuration mult;
        mult["multiplicity"] = 3;
        job["configs"].append(component("ClusterCompare", k_name, mult));
        job["configs"].append(component("ClusterShadowSink", k_name, Json::objectValue));
        const std::string src_tn = tn(src["type"].asString());
        job["graph"] = Json::arrayValue;
        for (const auto& one :
             {edge(src_tn, tn("ClusterTensor")), edge(tn("ClusterTensor"), tn("TensorCluster")),
              edge(tn("TensorCluster"), tn("ClusterJsonRoundTrip")),
              edge(src_tn, tn("ClusterCompare"), 0),
              edge(tn("TensorCluster"), tn("ClusterCompare"), 1),
              edge(tn("ClusterJsonRoundTrip"), tn("ClusterCompare"), 2),
              edge(tn("ClusterCompare"), tn("ClusterShadowSink"))})
            job["graph"].append(one);
        // One cluster: its stages run one after another, each timed alone.
        job["threads"] = 1;
        return job;
    }

    // Finds a component by type under the shared instance name. A missing component and one that
    // is not a T both come back as null, so a caller gets either a usable pointer or an exception.
    template <typename T>
    std::shared_ptr<T> result(const App::JobOutcome& outcome, const std::string& type) {
        auto ret = outcome.component<T>(tn(type));
        if (!ret) raise<RuntimeError>("the cluster job has no %s", tn(type));
        return ret;
    }

    /// One summary line, marked by whether the round trip kept the counts when it is one.
    void summary_line(const char* what, const Jobs::ClusterCompare::Comparison& cmp, size_t port) {
        // The width holds only for the label: "built" is padded with four spaces to fill 9
        // columns, which lines the summaries up.
        std::cout << "  " << std::left << std::setw(9) << what << cmp.summaries.at(port);
        // Port 0 is the cluster the others are compared with, so it gets no verdict.
        if (port) std::cout << (cmp.kept.at(port) ? "  (counts kept)" : "  (counts differ)");
        std::cout << "\n";
    }

    /// What the job's components found, and the time of each stage.
    void report(const Options& opts, const App::JobOutcome& outcome, double read_ms) {
        const auto compare = result<Jobs::ClusterCompare>(outcome, "ClusterCompare");
        const auto round_trip = result<Jobs::ClusterJsonRoundTrip>(outcome, "ClusterJsonRoundTrip");
        const auto shadows = result<Jobs::ClusterShadowSink>(outcome, "ClusterShadowSink");
        // The report describes a single cluster, so any other count is raised as an error before
        // the first line is printed.
        if (compare->compared() != 1 || shadows->clusters() != 1)
            raise<RuntimeError>("the cluster job compared %d clusters", compare->compared());
        const auto& cmp = compare->last();
        const bool built = opts.load.empty();
        std::cout << "cluster " << cmp.ident << " on " << opts.detector << ", "
                  << (built ? "built" : "loaded from " + opts.load) << "\n";
        summary_line(built ? "built" : "loaded", cmp, 0);
        summary_line("tensors", cmp, 1);
        summary_line("json", cmp, 2);
        for (const auto& one : shadows->shadows()) {
            std::cout << "blob shadow " << one.leaf << ": " << one.blobs << " blobs, "
                      << one.blob_edges << " edges; cluster shadow " << one.leaf << ": "
                      << one.groups << " groups, " << one.group_edges << " edges\n";
        }
        if (!opts.json_out.empty()) std::cout << "wrote " << opts.json_out << "\n";

        // The host times a node as a whole, while this one does three kinds of work, so its own
        // timings are used to show them as separate stages.
        const auto& rts = round_trip->seconds();
        // Stages are kept in seconds and multiplied by 1e3 when printed, so a read time of 250 ms
        // goes in as 0.25.
        std::vector<std::pair<std::string, double>> stages{
            {"read", read_ms / 1e3},
            {built ? "build" : "load",
             outcome.seconds(tn(built ? "ToyClusterSource" : "ClusterJsonSource"))},
            {"to tensors", outcome.seconds(tn("ClusterTensor"))},
            {"from tensors", outcome.seconds(tn("TensorCluster"))},
            {"jsonify", rts.jsonify}};
        // Appended here and not in the list above so that the stage appears only when a file was
        // asked for, and still comes before the load back.
        if (!opts.json_out.empty()) stages.emplace_back("write", rts.write);
        stages.emplace_back("load back", rts.load);
        for (const auto& one : shadows->shadows()) {
            stages.emplace_back(std::string("blob shadow ") + one.leaf, one.blob_seconds);
            stages.emplace_back(std::string("cluster shadow ") + one.leaf, one.cluster_seconds);
        }
        std::cout << "times (ms):";
        const char* sep = " ";
        for (const auto& [stage, secs] : stages) {
            std::cout << sep << stage << " " << std::fixed << std::setprecision(2) << secs * 1e3;
            sep = ", ";
        }
        std::cout << std::endl;
    }

    void run(const Options& opts) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto idents = check_inputs(opts);
        // The "read" stage is the whole check step: building the detector's anodes and, with
        // --load, one full parse of the JSON that comes on top of the load timed inside the job.
        const double read_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        Host::RunOptions ropts;
        const auto outcome = App::run_job(cluster_job(opts, idents), "cluster", ropts);
        report(opts, outcome, read_ms);
    }

    // Constructing this static object at load time adds the subcommand. The options live in a
    // shared pointer because the parser writes to them after this lambda has returned; the
    // callback's copy keeps them alive until then.
    App::Register reg([](CLI::App& app) {
        auto opts = std::make_shared<Options>();
        auto* sub = app.add_subcommand(
            "cluster", "Build a toy cluster (or load cluster JSON), carry it through the cluster "
                       "tensor converters and the cluster JSON form, and compute its blob and "
                       "cluster shadows");
        sub->add_option("--detector", opts->detector, "Detector of the detector table")
            ->capture_default_str();
        // The upper bound also keeps the memory estimate far from overflow: 1000000 blobs times
        // 65536 bytes is about 6.6e10, well within 64 bits.
        sub->add_option("--blobs", opts->blobs, "About how many blobs the toy cluster has")
            ->check(CLI::Range(size_t(1), size_t(1000000)))
            ->capture_default_str();
        sub->add_option("--seed", opts->seed, "Seed of the toy tracks")->capture_default_str();
        sub->add_option("--json", opts->json_out,
                        "Write the cluster JSON (after the tensor round trip) to this file")
            ->check(App::writable_file());
        // Only existence is checked here, for the path as given; the content and the memory it
        // needs are left to check_inputs().
        sub->add_option("--load", opts->load,
                        "Read the cluster from this cluster JSON file instead of building one")
            ->check(CLI::ExistingFile);
        sub->callback([opts] { run(*opts); });
    });

} // namespace
