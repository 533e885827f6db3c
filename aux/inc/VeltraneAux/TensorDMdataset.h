#pragma once

#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneIface/ITensorSet.h"
#include "VeltraneUtil/PointCloudDataset.h"

#include <string>

namespace Veltrane::Aux::TensorDM {

    /// Join a component to a datapath with one "/" between them, unless the left side is
    /// empty or ends with "/" or the component begins with "/"; an empty component leaves
    /// the datapath unchanged.
    std::string join_datapath(const std::string& datapath, const std::string& component);

    /// One "pcarray" tensor: the array's element type, shape and a copy of its bytes
    /// (row-major); metadata is the array's with "datatype" "pcarray" and "datapath" set.
    /// ValueError "unsupported point cloud array type: \"%s\"" for an unknown dtype().
    ITensor::pointer as_tensor(const PointCloud::Array& array, const std::string& datapath);

    /// The "pcdataset" parent (metadata-only: the dataset's metadata with "datatype",
    /// "datapath" and "arrays", an object of array name to datapath) followed by one
    /// "pcarray" tensor per array at (datapath + "/arrays") joined with its name.
    ITensor::vector as_tensors(const PointCloud::Dataset& dataset, const std::string& datapath);

    /// The array of a tensor of one of the fourteen element types, copying its bytes or
    /// (share) viewing them; the array's metadata is a copy of the tensor's. ValueError
    /// for another element type or a tensor with fewer bytes than its shape needs.
    PointCloud::Array as_array(const ITensor::pointer& ten, bool share = false);

    /// The dataset of a "pcdataset" tensor: its metadata and the arrays it lists, added
    /// in sorted name order. With share the arrays view the tensors, which must outlive them.
    PointCloud::Dataset as_dataset(const TensorIndex& ti, ITensor::pointer top, bool share = false);
    /// The dataset whose parent is ti.at(datapath, "pcdataset").
    PointCloud::Dataset as_dataset(const TensorIndex& ti, const std::string& datapath,
                                   bool share = false);
    PointCloud::Dataset as_dataset(const ITensor::vector& tens, const std::string& datapath,
                                   bool share = false);
    PointCloud::Dataset as_dataset(const ITensorSet::pointer& tens, const std::string& datapath,
                                   bool share = false);

} // namespace Veltrane::Aux::TensorDM
