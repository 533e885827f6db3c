/*
 * Turns a point graph into a flat list of tensors and back. Writing puts a metadata tensor first,
 * then the tensors of the node and edge datasets under their own datapaths. Reading finds that
 * metadata tensor by datapath and follows its two paths to rebuild both datasets.
 */
#include "VeltraneAux/TensorDMpointgraph.h"

#include "VeltraneUtil/Exceptions.h"

using namespace Veltrane;

namespace {

    std::string part_path(const Configuration& md, const char* key, const std::string& datapath) {
        // A missing key reads as null through the const reference, so it fails the string test
        // below and raises ValueError.
        const Configuration& val = md[key];
        if (!val.isString()) {
            raise<ValueError>("pcgraph at datapath \"%s\": \"%s\" is not a datapath string",
                              datapath, key);
        }
        return val.asString();
    }

} // namespace

namespace Veltrane::Aux::TensorDM {

    ITensor::vector as_tensors(const PointGraph& pcgraph, const std::string& datapath) {
        const std::string npath = datapath + "/nodes";
        const std::string epath = datapath + "/edges";
        Configuration md = Json::objectValue;
        md["nodes"] = npath;
        md["edges"] = epath;
        ITensor::vector ret{make_metadata_tensor("pcgraph", datapath, md)};
        auto nodes = as_tensors(pcgraph.nodes(), npath);
        ret.insert(ret.end(), nodes.begin(), nodes.end());
        auto edges = as_tensors(pcgraph.edges(), epath);
        ret.insert(ret.end(), edges.begin(), edges.end());
        return ret;
    }

    PointGraph as_pointgraph(const TensorIndex& ti, const std::string& datapath) {
        auto top = ti.at(datapath, "pcgraph");
        Configuration holder;
        const Configuration& md = metadata_of(*top, holder);
        // False requests datasets that do not share the tensors' memory, so the graph can outlive
        // them.
        auto nodes = as_dataset(ti, part_path(md, "nodes", datapath), false);
        auto edges = as_dataset(ti, part_path(md, "edges", datapath), false);
        return PointGraph(std::move(nodes), std::move(edges));
    }

    PointGraph as_pointgraph(const ITensor::vector& tens, const std::string& datapath) {
        TensorIndex ti(tens);
        return as_pointgraph(ti, datapath);
    }

} // namespace Veltrane::Aux::TensorDM
