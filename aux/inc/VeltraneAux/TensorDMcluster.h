#pragma once

#include "VeltraneAux/ClusterArrays.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneIface/ICluster.h"

#include <string>

namespace Veltrane::Aux::TensorDM {

    /// Write a cluster under datapath P: a metadata-only parent of datatype "cluster" with
    /// "ident", "nodes" (code -> datapath) and "edges" (two-letter name -> datapath), then one
    /// "clnodeset" tensor per node array at P + "/nodes/" + code (double, rows x columns) and
    /// one "cledgeset" tensor per edge array at P + "/edges/" + name (int32, rows x 3), both
    /// row-major, as ClusterArrays::to_arrays lays them out.
    ITensor::vector as_tensors(const ICluster::pointer& cluster, const std::string& datapath);

    /// Read the cluster whose parent is at datapath (empty: the first "cluster"), with the
    /// faces of the anodes. KeyError for missing tensors; ValueError naming the datapath for
    /// an array tensor whose element type, rank or byte count does not fit, and the errors of
    /// ClusterArrays::to_cluster.
    ICluster::pointer as_cluster(const TensorIndex& index, const ClusterArrays::anodes_t& anodes,
                                 const std::string& datapath = "");
    ICluster::pointer as_cluster(const ITensor::vector& tens, const ClusterArrays::anodes_t& anodes,
                                 const std::string& datapath = "");

} // namespace Veltrane::Aux::TensorDM
