#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/INode.h"

#include <map>
#include <string>
#include <vector>

namespace Veltrane::Host {

    /// How a job file is evaluated: Jsonnet external variables (strings) and code, which are
    /// also the top-level arguments of a job that is a function, and the library search path
    /// (searched in order, then the directories of VELTRANE_PATH).
    struct LoadOptions {
        std::map<std::string, std::string> ext_str, ext_code;
        std::vector<std::string> jpath;
    };

    /// The value of a job file: Jsonnet (or plain JSON) evaluated with the options. A file that
    /// cannot be read or evaluated raises ValueError carrying the evaluator's full message.
    Configuration load_job(const std::string& file, const LoadOptions& opts = {});

    /// A plug-in of the job and the file it was loaded from.
    struct PluginInfo {
        std::string name, path;
    };

    /// A component of the job, created by class and instance name through the registries.
    struct Component {
        std::string type, name;
        Interface::pointer object;
        /// Its default configuration overlaid by the job's data; null if not configurable.
        Configuration config;
        /// "type:name", or "type" for the instance "".
        std::string tn() const { return name.empty() ? type : type + ":" + name; }
    };

    /// A graph node: a component that is an INode, with the ports it declares.
    struct Node {
        size_t component{0};
        std::string tn;
        INode::pointer inode;
        INode::NodeCategory category{INode::unknown};
        int concurrency{1};
        std::vector<std::string> input_types, output_types;
    };

    /// An edge from an output port of one node to an input port of another.
    struct Edge {
        size_t tail{0}, tail_port{0}, head{0}, head_port{0};
        std::string type;
    };

    /// A job checked and ready to run: plug-ins loaded, components created and configured in
    /// order, every edge resolved to ports of one data type. problems holds every fault found,
    /// one line each naming the file and the node, port or key; a job with problems is not run.
    struct Job {
        std::string file;
        Configuration config;
        std::vector<PluginInfo> plugins;
        std::vector<Component> components;
        std::vector<Node> nodes;
        std::vector<Edge> edges;
        int threads{0};
        std::vector<std::string> problems;

        bool ok() const { return problems.empty(); }
        /// The job as it will run: plug-ins, every component's full configuration, the edges
        /// with their ports, the threads.
        Configuration resolved() const;
    };

    /// Check the value of a job file (see Job); never throws for faults of the job itself.
    Job resolve(const Configuration& cfg, const std::string& file);

    /// Readable form of a port's type name ("N8Veltrane6IFrameE" gives "Veltrane::IFrame").
    std::string readable_type(const std::string& type_name);

} // namespace Veltrane::Host
