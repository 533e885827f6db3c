/*
 * Builds a right-handed orthonormal frame from a drift and a wire direction, and expresses points
 * in it relative to an origin. The constructor settles the wire bins before the axes, so a bad
 * wire count or pitch raises first.
 */
#include "VeltraneUtil/Pimpos.h"

#include "VeltraneUtil/Exceptions.h"

#include <cmath>

namespace Veltrane {

    namespace {
        Binning region_bins(int nwires, double pitch) {
            if (nwires < 0) {
                raise<ValueError>("Pimpos: negative number of wires: %d", nwires);
            }
            if (!(pitch > 0) || !std::isfinite(pitch)) {
                raise<ValueError>("Pimpos: pitch must be positive and finite, got %g", pitch);
            }
            // Wire 0 lies at pitch 0 and each wire is at the centre of its bin: 4 wires of pitch 5
            // span -2.5 to 17.5.
            return Binning(nwires, -0.5 * pitch, (nwires - 0.5) * pitch);
        }
    } // namespace

    Pimpos::Pimpos(int nwires, double pitch, const Vector& drift, const Vector& wire,
                   const Point& origin)
        : m_pitch(pitch), m_origin(origin), m_bins(region_bins(nwires, pitch)) {
        const Vector x = drift.norm();
        if (x.magnitude() == 0) {
            raise<ValueError>("Pimpos: zero drift direction");
        }
        // Removing the part of wire along x makes the axes orthogonal even if the two inputs are
        // not.
        const Vector y = (wire - x * x.dot(wire)).norm();
        // A usable normalised direction has length 1, and the negated test also rejects NaN.
        if (!(y.magnitude() > 0.5)) {
            raise<ValueError>("Pimpos: wire direction zero or along the drift direction");
        }
        m_axes[0] = x;
        m_axes[1] = y;
        m_axes[2] = x.cross(y);
    }

    const Vector& Pimpos::axis(int index) const {
        if (index < 0 || index > 2) {
            raise<ValueError>("Pimpos: no axis %d (0, 1 or 2)", index);
        }
        return m_axes[index];
    }

    double Pimpos::distance(const Point& point, int axis) const {
        return this->axis(axis).dot(point - m_origin);
    }

    Point Pimpos::transform(const Point& point) const {
        const Vector rel = point - m_origin;
        return Point(m_axes[0].dot(rel), m_axes[1].dot(rel), m_axes[2].dot(rel));
    }

} // namespace Veltrane
