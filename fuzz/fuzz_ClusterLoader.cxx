// Cluster JSON on the small toy detector: only toolkit exceptions; a graph that loads has a
// vertex per node, and it can be written back and shadowed.
#include "VeltraneAux/BlobShadow.h"
#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneAux/ClusterHelpersLoader.h"
#include "VeltraneAux/ClusterShadow.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    /// The directory of a path, without its last component.
    std::string dirname(const std::string& path) {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }

    /// The loader on the toy-small anodes. Unless the environment names them, plug-ins are
    /// found beside the program's lib/ and data in the source tree's data/.
    const ClusterLoader& loader() {
        static const ClusterLoader ret = [] {
            char exe[4096];
            const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
            if (len > 0) {
                exe[len] = 0;
                ::setenv("VELTRANE_PLUGIN_PATH", (dirname(dirname(exe)) + "/lib").c_str(), 0);
            }
            ::setenv("VELTRANE_PATH", (dirname(dirname(__FILE__)) + "/data").c_str(), 0);
            return ClusterLoader(Testing::anodes("toy-small"));
        }();
        return ret;
    }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& ld = loader();
    Configuration jgraph;
    {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const char* text = reinterpret_cast<const char*>(data);
        if (!reader->parse(text, text + size, &jgraph, nullptr)) return 0;
    }
    cluster_graph_t graph;
    try {
        graph = ld.load(jgraph);
    }
    catch (const Veltrane::Exception&) {
        return 0;
    }
    const auto& jnodes = jgraph["nodes"];
    if (boost::num_vertices(graph) != (jnodes.isArray() ? jnodes.size() : 0)) std::abort();
    const auto again = jsonify(graph);
    if (!again["nodes"].isArray() || !again["edges"].isArray()) std::abort();
    for (const char leaf : {'w', 'c'}) {
        const auto bsg = BlobShadow::shadow(graph, leaf);
        try {
            ClusterShadow::shadow(graph, bsg);
        }
        catch (const Veltrane::Exception&) {
            // blobs naming no slice
        }
    }
    return 0;
}
