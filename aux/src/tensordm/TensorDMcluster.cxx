/*
 * Writes a cluster graph as a list of tensors and reads it back. The first tensor holds only
 * metadata: the ident, and maps from node and edge array names to the datapaths of the tensors
 * that follow. Reading starts at that tensor, follows the paths through a TensorIndex, rebuilds
 * the array sets and lets to_cluster fill the graph. Node arrays are read as double and edge
 * arrays as int, and the element type, shape and byte count of each are checked before it is
 * copied.
 */
#include "VeltraneAux/TensorDMcluster.h"

#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneIface/Dtype.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstring>
#include <limits>

using namespace Veltrane;
using namespace Veltrane::Aux;
namespace CA = Veltrane::Aux::ClusterArrays;

namespace {

    // Passes the array's memory on as one block in boost's default row-major order, the same
    // layout array_of copies back into.
    template <typename T>
    ITensor::pointer make_array_tensor(const boost::multi_array<T, 2>& arr,
                                       const std::string& datatype, const std::string& datapath) {
        Configuration md(Json::objectValue);
        md["datatype"] = datatype;
        md["datapath"] = datapath;
        const ITensor::shape_t shape{arr.shape()[0], arr.shape()[1]};
        return std::make_shared<SimpleTensor>(shape, arr.data(), md);
    }

    /// The elements of a two-dimensional tensor of T as an array; ValueError naming the
    /// datapath when the tensor is not one.
    template <typename T>
    boost::multi_array<T, 2> array_of(const ITensor& ten, const std::string& datapath) {
        if (ten.element_type() != typeid(T)) {
            raise<ValueError>("cluster array tensor at datapath \"%s\" has element type \"%s\", "
                              "not \"%s\"",
                              datapath, ten.dtype(), Veltrane::dtype<T>());
        }
        const auto shape = ten.shape();
        if (shape.size() != 2) {
            raise<ValueError>("cluster array tensor at datapath \"%s\" has %d dimensions, not 2",
                              datapath, shape.size());
        }
        // Computes the byte count one extent at a time: doubles of shape (3, 4) need 8 * 3 * 4 =
        // 96.
        size_t need = sizeof(T);
        for (size_t extent : shape) {
            // Dividing the limit tests for overflow before the product can wrap. A zero extent is
            // let through first, since it would divide by zero, and it makes the need 0.
            if (extent && need > std::numeric_limits<size_t>::max() / extent) {
                raise<ValueError>("cluster array tensor at datapath \"%s\" has a shape too large",
                                  datapath);
            }
            need *= extent;
        }
        // The size must match exactly, so both short and surplus data raise. A null data pointer
        // is accepted only when no bytes are needed.
        if (ten.size() != need || (need && !ten.data())) {
            raise<ValueError>("cluster array tensor at datapath \"%s\" has %d bytes, its shape "
                              "(%d, %d) needs %d",
                              datapath, ten.size(), shape[0], shape[1], need);
        }
        boost::multi_array<T, 2> arr(boost::extents[shape[0]][shape[1]]);
        // Skipped for an empty array, where either pointer may be null and memcpy must not be
        // given one.
        if (need) std::memcpy(arr.data(), ten.data(), need);
        return arr;
    }

    /// The member names and string values of an object under key; empty when absent.
    std::vector<std::pair<std::string, std::string>>
    members(const Configuration& md, const char* key, const std::string& datapath) {
        std::vector<std::pair<std::string, std::string>> ret;
        // The const lookup gives a null value for an absent key and does not insert it, so absent
        // and explicit null both yield an empty list.
        const Configuration& obj = md[key];
        if (obj.isNull()) return ret;
        if (!obj.isObject()) {
            raise<ValueError>("cluster at datapath \"%s\": \"%s\" is not an object", datapath, key);
        }
        for (const auto& name : obj.getMemberNames()) {
            const Configuration& val = obj[name];
            if (!val.isString()) {
                raise<ValueError>("cluster at datapath \"%s\": \"%s\" member \"%s\" is not a "
                                  "datapath string",
                                  datapath, key, name);
            }
            ret.emplace_back(name, val.asString());
        }
        return ret;
    }

} // namespace

// The cluster tensor comes first, followed by the node arrays and then the edge arrays. The paths
// are built under the given datapath, so node code 'w' under "a/b" is stored at "a/b/nodes/w".
ITensor::vector TensorDM::as_tensors(const ICluster::pointer& cluster,
                                     const std::string& datapath) {
    if (!cluster) {
        raise<ValueError>("no cluster to write at datapath \"%s\"", datapath);
    }
    // Slot 0 is held for the cluster tensor, which can only be made once both loops have entered
    // their paths in md.
    ITensor::vector ret(1);

    Configuration md(Json::objectValue);
    md["datatype"] = "cluster";
    md["datapath"] = datapath;
    md["ident"] = cluster->ident();
    // Set even when there are no arrays, so that the keys hold empty objects rather than being
    // absent.
    md["nodes"] = Json::objectValue;
    md["edges"] = Json::objectValue;

    CA::node_array_set_t nas;
    CA::edge_array_set_t eas;
    CA::to_arrays(cluster->graph(), nas, eas);
    ret.reserve(1 + nas.size() + eas.size());

    for (const auto& [code, arr] : nas) {
        const std::string name(1, code);
        const std::string path = datapath + "/nodes/" + name;
        md["nodes"][name] = path;
        ret.push_back(make_array_tensor(arr, "clnodeset", path));
    }
    for (const auto& [code, arr] : eas) {
        const std::string name = CA::to_string(code);
        const std::string path = datapath + "/edges/" + name;
        md["edges"][name] = path;
        ret.push_back(make_array_tensor(arr, "cledgeset", path));
    }
    ret[0] = std::make_shared<SimpleTensor>(md);
    return ret;
}

// Gathers all node and edge arrays before building anything, so a malformed array raises before a
// cluster exists.
ICluster::pointer TensorDM::as_cluster(const TensorIndex& index,
                                       const ClusterArrays::anodes_t& anodes,
                                       const std::string& datapath) {
    const auto parent = index.at(datapath, "cluster");
    Configuration holder;
    const Configuration& md = metadata_of(*parent, holder);
    // Used only in error messages; the lookup above has already been made with the requested
    // datapath.
    const std::string ppath = md["datapath"].isString() ? md["datapath"].asString() : datapath;

    int ident = 0;
    const Configuration& jident = md["ident"];
    // An absent or null ident leaves 0.
    if (!jident.isNull()) {
        // isInt() holds for integral values in range, whatever their JSON type.
        if (!jident.isInt()) {
            raise<ValueError>("cluster at datapath \"%s\": \"ident\" is not an int", ppath);
        }
        ident = jident.asInt();
    }

    CA::node_array_set_t nas;
    for (const auto& [name, path] : members(md, "nodes", ppath)) {
        if (name.empty()) {
            raise<ValueError>("cluster at datapath \"%s\": empty node array name", ppath);
        }
        const auto ten = index.at(path);
        // Only the first letter identifies a node array, so names "b" and "blob" collide. The
        // first one read is kept, and the later one is skipped before its type and shape are
        // checked.
        if (nas.count(name[0])) continue;
        nas.emplace(name[0], array_of<double>(*ten, path));
    }
    CA::edge_array_set_t eas;
    for (const auto& [name, path] : members(md, "edges", ppath)) {
        // Must precede edge_code, which takes its code from the name.
        if (name.size() < 2) {
            raise<ValueError>("cluster at datapath \"%s\": edge array name \"%s\" does not have "
                              "two letters",
                              ppath, name);
        }
        const auto ten = index.at(path);
        const auto code = CA::edge_code(name);
        // Names that give the same code collide as node names do, and the first one read is kept.
        if (eas.count(code)) continue;
        eas.emplace(code, array_of<int>(*ten, path));
    }

    // Built in the cluster's own graph: the graph type copies where it would move.
    auto cluster = std::make_shared<SimpleCluster>(cluster_graph_t(), ident);
    CA::to_cluster(nas, eas, anodes, cluster->graph());
    return cluster;
}

ICluster::pointer TensorDM::as_cluster(const ITensor::vector& tens,
                                       const ClusterArrays::anodes_t& anodes,
                                       const std::string& datapath) {
    // The index is built for this call alone. To read several clusters from the same tensors,
    // build one TensorIndex and use the overload above.
    return as_cluster(TensorIndex(tens), anodes, datapath);
}
