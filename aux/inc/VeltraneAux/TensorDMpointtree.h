#pragma once

#include "VeltraneAux/TensorDMdataset.h"
#include "VeltraneUtil/PointTree.h"

#include <map>
#include <memory>
#include <string>

namespace Veltrane::Aux::TensorDM {

    /// Write named point clouds: a metadata-only "pcnamedset" tensor at datapath whose
    /// "items" maps each name to its dataset's datapath, store + "/" + name (store defaults
    /// to datapath + "/namedpcs"), then each dataset's tensors in range order.
    template <typename It>
    ITensor::vector pcnamedset_as_tensors(It beg, It end, const std::string& datapath,
                                          std::string store = "") {
        if (store.empty()) store = datapath + "/namedpcs";
        ITensor::vector ret;
        ret.push_back(nullptr);
        Configuration items = Json::objectValue;
        for (It it = beg; it != end; ++it) {
            const std::string path = store + "/" + it->first;
            items[it->first] = path;
            auto tens = as_tensors(it->second, path);
            ret.insert(ret.end(), tens.begin(), tens.end());
        }
        Configuration md = Json::objectValue;
        md["items"] = items;
        ret[0] = make_metadata_tensor("pcnamedset", datapath, md);
        return ret;
    }

    /// Read the named point clouds of the "pcnamedset" tensor ti.at(datapath, "pcnamedset"),
    /// copying the arrays. ValueError for a malformed "items".
    PointCloud::named_pointclouds_t as_pcnamedset(const TensorIndex& ti,
                                                  const std::string& datapath);
    PointCloud::named_pointclouds_t as_pcnamedset(const ITensor::vector& tens,
                                                  const std::string& datapath);

    /// Write a point-cloud tree, flattened in depth-first pre-order from root (position 0):
    ///  - "pctree" at datapath: "i4" array of N parent positions (the root's is 0), with
    ///    metadata "pointclouds" and "lpcmaps" naming the two parts below (both empty when
    ///    no node has a local point cloud);
    ///  - "pcnamedset" at datapath + "/pointclouds": per local point-cloud name, the
    ///    concatenation in node order of the nodes' clouds of that name, at
    ///    datapath + "/pointclouds/namedpcs/" + name;
    ///  - "pcdataset" at datapath + "/lpcmaps": per name an "i4" array of N point counts.
    /// ValueError when the clouds of one name differ in arrays, element types or minor
    /// extents.
    ITensor::vector as_tensors(const PointCloud::Tree::Points::node_t& root,
                               const std::string& datapath);

    /// Read a point-cloud tree written by as_tensors. Nodes' local point clouds own copies
    /// of their rows (array names, types and shapes as written; no tensor metadata).
    /// KeyError for missing tensors; ValueError for a malformed tree: a parent array that is
    /// not "i4", a parent position not below the node's own, a missing or short count array,
    /// negative counts or counts that run past the named dataset.
    std::unique_ptr<PointCloud::Tree::Points::node_t> as_pctree(const TensorIndex& ti,
                                                                const std::string& datapath);
    std::unique_ptr<PointCloud::Tree::Points::node_t> as_pctree(const ITensor::vector& tens,
                                                                const std::string& datapath);

} // namespace Veltrane::Aux::TensorDM
