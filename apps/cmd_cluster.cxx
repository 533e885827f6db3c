// veltrane-aux cluster: a toy cluster (or one read from cluster JSON) carried through the
// cluster tensor converters and the cluster JSON form, with its blob and cluster shadows:
// the summary before and after each round trip, the shadow graphs' sizes and the time of
// each stage.
#include "Commands.h"

#include "VeltraneAux/BlobShadow.h"
#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneAux/ClusterHelpersLoader.h"
#include "VeltraneAux/ClusterShadow.h"
#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneIface/IClusterTensorSet.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/ITensorSetCluster.h"
#include "VeltraneJobs/ToyClusters.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/OutputFile.h"
#include "VeltraneUtil/String.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    struct Options {
        std::string detector{"toy-small"};
        size_t blobs{1000};
        unsigned seed{1};
        std::string json_out;
        std::string load;
    };

    /// Stage names and their times, in order.
    class Stopwatch {
      public:
        template <typename F> auto time(const std::string& stage, F&& call) {
            const auto t0 = std::chrono::steady_clock::now();
            auto ret = call();
            const auto t1 = std::chrono::steady_clock::now();
            m_stages.emplace_back(stage,
                                  std::chrono::duration<double, std::milli>(t1 - t0).count());
            return ret;
        }
        const std::vector<std::pair<std::string, double>>& stages() const { return m_stages; }

      private:
        std::vector<std::pair<std::string, double>> m_stages;
    };

    Configuration read_json_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) raise<RuntimeError>("cannot open cluster JSON file \"%s\"", path);
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        Configuration ret;
        std::string errs;
        if (!Json::parseFromStream(builder, in, &ret, &errs)) {
            raise<ValueError>("cannot parse cluster JSON file \"%s\": %s", path, errs);
        }
        return ret;
    }

    // Peak bytes of the job, measured: per blob of a toy cluster, per byte of cluster JSON.
    constexpr uint64_t k_bytes_per_blob = 64 << 10;
    constexpr uint64_t k_bytes_per_json_byte = 48;

    /// The check step: the detector, the cluster JSON to load and the memory the job needs,
    /// before any work.
    IAnodePlane::vector check_inputs(const Options& opts, Configuration& loaded) {
        IAnodePlane::vector anodes;
        App::usage_check(
            [&] {
                anodes = Testing::anodes(opts.detector);
                if (anodes.empty())
                    raise<ValueError>("detector \"%s\" has no anodes", opts.detector);
            },
            "--detector");
        if (opts.load.empty()) {
            App::usage_check([&] {
                App::check_memory(String::format("--blobs %d", opts.blobs),
                                  opts.blobs * k_bytes_per_blob);
            });
            return anodes;
        }
        struct stat st {};
        const uint64_t bytes = ::stat(opts.load.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
        App::usage_check([&] {
            App::check_memory("--load " + opts.load, bytes * k_bytes_per_json_byte);
            loaded = read_json_file(opts.load);
        });
        return anodes;
    }

    template <typename P> void configure(const P& comp, const Configuration& cfg) {
        auto cfgable = std::dynamic_pointer_cast<IConfigurable>(comp);
        if (!cfgable) raise<RuntimeError>("a cluster converter is not configurable");
        cfgable->configure(update(cfgable->default_configuration(), cfg));
    }

    /// What a round trip keeps: the node counts and blob categories of the summary, and the
    /// edge counts whichever way an edge is stored.
    std::string kept_counts(const cluster_graph_t& graph) {
        std::string ret = dumps(graph);
        ret = ret.substr(0, ret.find(']') + 1);
        for (const auto& [key, num] : count(graph, false, true))
            ret += " " + key + ":" + std::to_string(num);
        return ret;
    }

    /// One summary line, marked by whether the round trip kept the counts of `before`.
    void summary_line(const char* what, const cluster_graph_t& graph,
                      const cluster_graph_t* before) {
        std::cout << "  " << std::left << std::setw(9) << what << dumps(graph);
        if (before) {
            std::cout << (kept_counts(graph) == kept_counts(*before) ? "  (counts kept)"
                                                                     : "  (counts differ)");
        }
        std::cout << "\n";
    }

    void run(const Options& opts) {
        Stopwatch watch;
        Configuration jloaded;
        const auto anodes = watch.time("read", [&] { return check_inputs(opts, jloaded); });
        App::load_plugins({"VeltraneAux"});

        ICluster::pointer cluster;
        if (opts.load.empty()) {
            cluster = watch.time("build", [&] {
                return Jobs::make_toy_cluster(anodes[0],
                                              Jobs::toy_cluster_options(opts.blobs, opts.seed));
            });
        }
        else {
            const ClusterLoader loader(anodes);
            cluster = watch.time("load", [&] {
                return ICluster::pointer(std::make_shared<SimpleCluster>(loader.load(jloaded), 1));
            });
        }
        std::cout << "cluster " << cluster->ident() << " on " << opts.detector << ", "
                  << (opts.load.empty() ? "built" : "loaded from " + opts.load) << "\n";
        summary_line(opts.load.empty() ? "built" : "loaded", cluster->graph(), nullptr);

        // Through the tensor converters, as a graph runs them.
        auto ct = Factory::lookup<IClusterTensorSet>("ClusterTensor", "cluster-cmd");
        auto tc = Factory::lookup<ITensorSetCluster>("TensorCluster", "cluster-cmd");
        configure(ct, Configuration());
        Configuration tccfg;
        tccfg["anodes"] = Json::arrayValue;
        for (const auto& anode : anodes)
            tccfg["anodes"].append(String::format("AnodePlane:%d", anode->ident()));
        configure(tc, tccfg);
        const auto tens = watch.time("to tensors", [&] {
            ITensorSet::pointer out;
            if (!(*ct)(cluster, out) || !out) raise<RuntimeError>("ClusterTensor gave no tensors");
            return out;
        });
        const auto back = watch.time("from tensors", [&] {
            ICluster::pointer out;
            if (!(*tc)(tens, out) || !out) raise<RuntimeError>("TensorCluster gave no cluster");
            return out;
        });
        summary_line("tensors", back->graph(), &cluster->graph());

        // Through the cluster JSON form.
        const auto jgraph = watch.time("jsonify", [&] { return jsonify(back->graph()); });
        if (!opts.json_out.empty()) {
            watch.time("write", [&] {
                check_utf8(jgraph, "cluster JSON file \"" + opts.json_out + "\"");
                Output::write_file(opts.json_out, dump_json(jgraph) + "\n");
                return 0;
            });
        }
        const ClusterLoader loader(anodes);
        const auto loaded = watch.time("load back", [&] { return loader.load(jgraph); });
        summary_line("json", loaded, &cluster->graph());

        for (const char leaf : {'w', 'c'}) {
            const auto bsg = watch.time(std::string("blob shadow ") + leaf,
                                        [&] { return BlobShadow::shadow(cluster->graph(), leaf); });
            const auto csg = watch.time(std::string("cluster shadow ") + leaf, [&] {
                return ClusterShadow::shadow(cluster->graph(), bsg);
            });
            std::cout << "blob shadow " << leaf << ": " << boost::num_vertices(bsg) << " blobs, "
                      << boost::num_edges(bsg) << " edges; cluster shadow " << leaf << ": "
                      << boost::num_vertices(csg) << " groups, " << boost::num_edges(csg)
                      << " edges\n";
        }
        if (!opts.json_out.empty()) std::cout << "wrote " << opts.json_out << "\n";

        std::cout << "times (ms):";
        const char* sep = " ";
        for (const auto& [stage, ms] : watch.stages()) {
            std::cout << sep << stage << " " << std::fixed << std::setprecision(2) << ms;
            sep = ", ";
        }
        std::cout << std::endl;
    }

    App::Register reg([](CLI::App& app) {
        auto opts = std::make_shared<Options>();
        auto* sub = app.add_subcommand(
            "cluster", "Build a toy cluster (or load cluster JSON), carry it through the cluster "
                       "tensor converters and the cluster JSON form, and compute its blob and "
                       "cluster shadows");
        sub->add_option("--detector", opts->detector, "Detector of the detector table")
            ->capture_default_str();
        sub->add_option("--blobs", opts->blobs, "About how many blobs the toy cluster has")
            ->check(CLI::Range(size_t(1), size_t(1000000)))
            ->capture_default_str();
        sub->add_option("--seed", opts->seed, "Seed of the toy tracks")->capture_default_str();
        sub->add_option("--json", opts->json_out,
                        "Write the cluster JSON (after the tensor round trip) to this file")
            ->check(App::writable_file());
        sub->add_option("--load", opts->load,
                        "Read the cluster from this cluster JSON file instead of building one")
            ->check(CLI::ExistingFile);
        sub->callback([opts] { run(*opts); });
    });

} // namespace
