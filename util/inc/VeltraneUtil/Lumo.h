#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/Point.h"

#include <string>
#include <vector>

namespace Veltrane::Lumo {

    /// The point container of the 3-D event viewer: an ordered list of points, each a
    /// position, a charge value and a cluster number, with the event's numbers and the names
    /// of the detector and of the algorithm that made the points.
    class Points {
      public:
        Points() = default;

        /// Append one point.
        void append(const Point& point, double value, int cluster) {
            m_x.push_back(point.x());
            m_y.push_back(point.y());
            m_z.push_back(point.z());
            m_value.push_back(value);
            m_cluster.push_back(cluster);
        }

        size_t size() const { return m_x.size(); }
        bool empty() const { return m_x.empty(); }
        Point point(size_t index) const {
            return Point(m_x.at(index), m_y.at(index), m_z.at(index));
        }
        double value(size_t index) const { return m_value.at(index); }
        int cluster(size_t index) const { return m_cluster.at(index); }

        /// What the viewer shows beside the points.
        struct Header {
            std::string detector{"unknown"};
            std::string algorithm{"points"};
            int run{0}, subrun{0}, event{0};
        };
        const Header& header() const { return m_header; }
        Header& header() { return m_header; }

        /// The viewer's JSON form: {"detector", "algorithm", "run", "subrun", "event", and
        /// the parallel arrays "x", "y", "z", "q", "cluster"}.
        Configuration json() const;

      private:
        Header m_header;
        std::vector<double> m_x, m_y, m_z, m_value;
        std::vector<int> m_cluster;
    };

} // namespace Veltrane::Lumo
