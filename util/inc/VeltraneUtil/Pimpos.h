#pragma once

#include "VeltraneIface/Point.h"
#include "VeltraneUtil/Binning.h"

namespace Veltrane {

    /// The coordinates of one wire plane: an origin at the centre of wire 0 and three
    /// orthonormal axes, axis 0 the drift direction (from the wires into the drift volume),
    /// axis 1 along the wires, axis 2 the pitch direction (axis 0 x axis 1), in which wire
    /// i lies at i x pitch. Region bin i is the strip of wire i, half a pitch to each side.
    class Pimpos {
      public:
        /// The plane of `nwires` wires `pitch` apart, wire 0 through `origin`. The wire
        /// direction is made orthogonal to the drift direction. Raises ValueError for a
        /// negative wire count, a pitch that is not positive, a zero direction or a wire
        /// direction along the drift direction.
        Pimpos(int nwires, double pitch, const Vector& drift, const Vector& wire,
               const Point& origin);

        /// Number of wires.
        int nwires() const { return m_bins.nbins(); }
        /// Distance between neighbouring wires.
        double pitch() const { return m_pitch; }
        /// The centre of wire 0.
        const Point& origin() const { return m_origin; }
        /// Axis 0, 1 or 2 (drift, wire, pitch); ValueError for any other.
        const Vector& axis(int index) const;
        /// The coordinate of a point along an axis, from the origin.
        double distance(const Point& point, int axis = 2) const;
        /// The point relative to the origin, in the global axes.
        Vector relative(const Point& point) const { return point - m_origin; }
        /// The point in this plane's coordinates: (drift, wire, pitch) distances.
        Point transform(const Point& point) const;
        /// One bin per wire over the pitch coordinate, bin i centred on wire i.
        const Binning& region_binning() const { return m_bins; }
        /// The wire whose strip holds a pitch coordinate: -1 below the first, nwires()
        /// above the last.
        int closest(double pitch) const { return m_bins.bin(pitch); }

      private:
        double m_pitch;
        Point m_origin;
        Vector m_axes[3];
        Binning m_bins;
    };

} // namespace Veltrane
