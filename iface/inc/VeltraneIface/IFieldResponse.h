#pragma once

#include "VeltraneIface/Interface.h"
#include "VeltraneIface/Point.h"

#include <vector>

namespace Veltrane {

    namespace Response {

        /// The current induced on a wire by charge drifting along one path.
        struct PathResponse {
            /// Current samples, one per period from the response's tstart.
            std::vector<double> current;
            /// Pitch position of the path relative to the wire.
            double pitchpos{0};
            /// Position of the path along the wire.
            double wirepos{0};
        };

        /// The responses of one wire plane.
        struct PlaneResponse {
            std::vector<PathResponse> paths;
            /// The plane number (0 u, 1 v, 2 w).
            int planeid{0};
            /// Location of the plane along the drift axis.
            double location{0};
            /// Wire pitch of the plane.
            double pitch{0};
        };

        /// Field responses of all planes of a face, sampled at `period` from `tstart`.
        struct FieldResponse {
            std::vector<PlaneResponse> planes;
            /// The drift axis.
            Vector axis{1, 0, 0};
            /// Where the paths start along the drift axis.
            double origin{0};
            /// Time of the first sample.
            double tstart{0};
            /// Sampling period.
            double period{0};
            /// Drift speed used to make the responses.
            double speed{0};

            /// The plane of a plane number, or null.
            const PlaneResponse* plane(int planeid) const {
                for (const auto& pr : planes) {
                    if (pr.planeid == planeid) return &pr;
                }
                return nullptr;
            }
        };

    } // namespace Response

    /// A service holding field responses.
    class IFieldResponse : public IComponent<IFieldResponse> {
      public:
        virtual ~IFieldResponse();
        /// The responses, owned by the service.
        virtual const Response::FieldResponse& field_response() const = 0;
    };

} // namespace Veltrane
