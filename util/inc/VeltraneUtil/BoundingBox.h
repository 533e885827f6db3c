#pragma once

#include "VeltraneIface/Point.h"

namespace Veltrane {

    /// An axis-aligned box, empty until it is given its first point; grows to take in
    /// every point or ray it is given.
    class BoundingBox {
      public:
        /// The empty box.
        BoundingBox() = default;
        /// The box of one point.
        explicit BoundingBox(const Point& point) { (*this)(point); }
        /// The box spanned by the two end points of a ray.
        explicit BoundingBox(const Ray& ray) { (*this)(ray); }

        /// Whether the box has no point yet.
        bool empty() const { return m_empty; }
        /// The corners of smallest and of largest coordinates; two zero points when empty.
        const Ray& bounds() const { return m_bounds; }
        /// Whether the point lies in the box, faces included; false for the empty box.
        bool inside(const Point& point) const {
            if (m_empty) return false;
            for (int axis = 0; axis < 3; ++axis) {
                if (!(point[axis] >= m_bounds.first[axis] &&
                      point[axis] <= m_bounds.second[axis])) {
                    return false;
                }
            }
            return true;
        }

        /// Grow to take in a point.
        void operator()(const Point& point) {
            if (m_empty) {
                m_bounds = Ray(point, point);
                m_empty = false;
                return;
            }
            for (int axis = 0; axis < 3; ++axis) {
                if (point[axis] < m_bounds.first[axis]) m_bounds.first[axis] = point[axis];
                if (point[axis] > m_bounds.second[axis]) m_bounds.second[axis] = point[axis];
            }
        }
        /// Grow to take in both end points of a ray.
        void operator()(const Ray& ray) {
            (*this)(ray.first);
            (*this)(ray.second);
        }

      private:
        Ray m_bounds{};
        bool m_empty{true};
    };

} // namespace Veltrane
