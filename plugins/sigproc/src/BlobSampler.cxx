// BlobSampler: samples a blob as its corners and their centre.
#include "VeltraneIface/IBlobSampler.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Pimpos.h"
#include "VeltraneUtil/PointCloudDataset.h"
#include "VeltraneUtil/RayGrid.h"
#include "VeltraneUtil/Units.h"

#include <cmath>

namespace Veltrane::SigProc {

    /// Points of a blob: each corner and the corners' mean, in the face's wire plane (y, z)
    /// at the drift position (x) of the slice's middle. The first dataset holds "x", "y",
    /// "z", "charge_val" (the blob's charge shared evenly) and "blob_index" per point; the
    /// second one row of "blob_index" and "npoints". Configuration: "time_offset" and
    /// "drift_speed" of the drift conversion.
    class BlobSampler : public IBlobSampler, public IConfigurable {
      public:
        BlobSampler() = default;
        virtual ~BlobSampler() {}

        Configuration default_configuration() const override {
            Configuration cfg;
            cfg["time_offset"] = m_time_offset;
            cfg["drift_speed"] = m_drift_speed;
            return cfg;
        }

        void configure(const Configuration& cfg) override {
            // A key absent from cfg falls back to the member's current value, so a partial
            // reconfiguration keeps earlier settings. Both values go through locals and are
            // checked before either member changes, so a rejected configuration leaves the sampler
            // as it was.
            const double offset = get<double>(cfg, "time_offset", m_time_offset);
            const double speed = get<double>(cfg, "drift_speed", m_drift_speed);
            if (!std::isfinite(offset)) {
                raise<ValueError>("BlobSampler: \"time_offset\" must be finite, got %f", offset);
            }
            // The finiteness test is needed beside the comparison because NaN <= 0 is false, so a
            // NaN speed would pass on the comparison alone.
            if (!std::isfinite(speed) || speed <= 0) {
                raise<ValueError>("BlobSampler: \"drift_speed\" must be positive, got %f", speed);
            }
            m_time_offset = offset;
            m_drift_speed = speed;
        }

        point_cloud_pair_t sample_points(const IBlob::pointer& blob,
                                         int blob_index) const override {
            if (!blob) raise<ValueError>("BlobSampler: null blob");
            auto face = blob->face();
            if (!face) raise<ValueError>("BlobSampler: blob %d has no face", blob->ident());
            const auto& coords = face->raygrid();
            std::vector<Point> pts;
            Point mean;
            for (const auto& corner : blob->shape().corners()) {
                pts.push_back(coords.ray_crossing(corner.first, corner.second));
                mean += pts.back();
            }
            // The argument is evaluated before the vector grows, so the sum is divided by the
            // corner count: four corners give a fifth point at a quarter of their sum. A blob
            // without corners skips this and yields no points.
            if (!pts.empty()) pts.push_back(mean / double(pts.size()));

            // Fallback x for a face whose plane 2 cannot supply a drift origin, or for a blob
            // without a slice: the x of the first corner's ray crossing.
            double xdrift = pts.empty() ? 0.0 : pts.front().x();
            auto slice = blob->slice();
            const auto& planes = face->planes();
            if (slice && planes.size() >= 3 && planes[2] && planes[2]->pimpos() &&
                !planes[2]->wires().empty()) {
                // Middle of the slice plus the offset. A slice starting at 100 us and lasting 2
                // us, with zero offset, gives 101 us, which at 1.6 mm/us is 161.6 mm from plane
                // 2's first wire. The x component of axis 0 gives the direction of that
                // displacement.
                const double time = slice->start() + 0.5 * slice->span() + m_time_offset;
                xdrift = planes[2]->wires().front()->center().x() +
                         planes[2]->pimpos()->axis(0).x() * time * m_drift_speed;
            }

            const size_t npts = pts.size();
            std::vector<double> xs(npts, xdrift), ys, zs;
            // The centre takes a share too: a charge of 100 on four corners becomes 20 for each of
            // five points. The test on npts avoids dividing by zero.
            std::vector<double> qs(npts, npts ? double(blob->value()) / npts : 0.0);
            std::vector<int> idx(npts, blob_index);
            for (const auto& pt : pts) {
                ys.push_back(pt.y());
                zs.push_back(pt.z());
            }
            PointCloud::Dataset points;
            points.add("x", PointCloud::Array(xs));
            points.add("y", PointCloud::Array(ys));
            points.add("z", PointCloud::Array(zs));
            points.add("charge_val", PointCloud::Array(qs));
            points.add("blob_index", PointCloud::Array(idx));
            PointCloud::Dataset summary;
            summary.add("blob_index", PointCloud::Array(std::vector<int>{blob_index}));
            // The count includes the centre. A blob without corners still gets its summary row,
            // with npoints 0.
            summary.add("npoints", PointCloud::Array(std::vector<int>{int(npts)}));
            return {points, summary};
        }

      private:
        double m_time_offset{0.0};
        double m_drift_speed{1.6 * units::mm / units::us};
    };

} // namespace Veltrane::SigProc

VELTRANE_FACTORY(BlobSampler, Veltrane::SigProc::BlobSampler, Veltrane::IBlobSampler,
                 Veltrane::IConfigurable)
