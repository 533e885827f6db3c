#pragma once

#include "VeltraneAux/TensorDMdataset.h"
#include "VeltraneUtil/PointGraph.h"

#include <string>

namespace Veltrane::Aux::TensorDM {

    /// A metadata-only "pcgraph" tensor at datapath with "nodes" = datapath + "/nodes" and
    /// "edges" = datapath + "/edges", then the node dataset's and the edge dataset's tensors
    /// at those datapaths.
    ITensor::vector as_tensors(const PointGraph& pcgraph, const std::string& datapath);

    /// The point graph of the "pcgraph" tensor ti.at(datapath, "pcgraph"), its datasets
    /// copied. ValueError when "nodes" or "edges" is not a datapath string.
    PointGraph as_pointgraph(const TensorIndex& ti, const std::string& datapath);
    PointGraph as_pointgraph(const ITensor::vector& tens, const std::string& datapath);

} // namespace Veltrane::Aux::TensorDM
