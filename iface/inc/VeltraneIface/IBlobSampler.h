#pragma once

#include "VeltraneIface/IBlob.h"

#include <utility>

namespace Veltrane {

    namespace PointCloud {
        class Dataset;
    }

    /// Turns a blob into points.
    class IBlobSampler : public IComponent<IBlobSampler> {
      public:
        /// The sampled points ("x", "y", "z" and per-point values) and a one-row summary.
        using point_cloud_pair_t = std::pair<PointCloud::Dataset, PointCloud::Dataset>;

        virtual ~IBlobSampler();
        /// Sample one blob; `blob_index` is recorded with each point.
        virtual point_cloud_pair_t sample_points(const IBlob::pointer& blob,
                                                 int blob_index) const = 0;
    };

} // namespace Veltrane
