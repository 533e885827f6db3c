#pragma once

#include "VeltraneIface/Point.h"

#include <utility>
#include <vector>

namespace Veltrane::RayGrid {

    /// One ray of the grid: ray `grid` of layer `layer`.
    struct coordinate_t {
        int layer{0};
        int grid{0};
    };
    inline bool operator==(const coordinate_t& a, const coordinate_t& b) {
        return a.layer == b.layer && a.grid == b.grid;
    }
    inline bool operator!=(const coordinate_t& a, const coordinate_t& b) { return !(a == b); }

    /// Two rays of different layers, naming the point where they cross.
    using crossing_t = std::pair<coordinate_t, coordinate_t>;
    using crossings_t = std::vector<crossing_t>;

    /// The ray geometry of one anode face. Each layer is a family of parallel rays one pitch
    /// apart; ray i of a wire layer is the lower edge of wire i's strip, so wire i's centre
    /// lies at absolute pitch (i + 0.5) x pitch + pitch_dirs()[L] . centers()[L]. Layers 0
    /// and 1 bound the active area (one strip each, spanning it); layers 2, 3, 4 are the wire
    /// planes u, v, w.
    ///
    /// Every crossing point lies in the plane through centers()[0] normal to the cross
    /// product of the pitch directions of layers 0 and 1.
    class Coordinates {
      public:
        /// One pitch ray per layer: tail on ray 0, head on ray 1 of that layer, so it spans
        /// one pitch perpendicular to the rays. `nstrips[L]` is the number of strips of
        /// layer L, so its rays are 0 to nstrips[L]; without it layers 0 and 1 have one strip
        /// and the others are unbounded above. ValueError for fewer than two layers, a ray of
        /// zero length, parallel layers 0 and 1, or a negative strip count.
        explicit Coordinates(const std::vector<Ray>& pitch_rays,
                             const std::vector<int>& nstrips = {});

        int nlayers() const { return m_nlayers; }
        /// The pitch of each layer.
        const std::vector<double>& pitch_mags() const { return m_pitch_mag; }
        /// The unit pitch direction of each layer.
        const std::vector<Vector>& pitch_dirs() const { return m_pitch_dir; }
        /// A point on ray 0 of each layer (the pitch ray's tail).
        const std::vector<Point>& centers() const { return m_center; }
        /// The number of strips of each layer.
        const std::vector<int>& nstrips() const { return m_nstrips; }

        /// The point where two rays of different, non-parallel layers cross. ValueError for
        /// a layer or grid out of range, equal layers or parallel layers.
        Point ray_crossing(const coordinate_t& a, const coordinate_t& b) const {
            const int ab = pair_index(a, b);
            return m_zero[ab] + double(a.grid) * m_jump_a[ab] + double(b.grid) * m_jump_b[ab];
        }

        /// The pitch of a point in `layer`, measured from its ray 0 (so ray i is at
        /// i x pitch). ValueError for a layer out of range.
        double pitch_location(const Point& point, int layer) const;
        /// The pitch, in `layer_c`, of the crossing of ray (layer_a, grid_a) with ray
        /// (layer_b, grid_b), measured from ray 0 of layer_c.
        double pitch_location(const coordinate_t& a, const coordinate_t& b, int layer_c) const;
        double pitch_location(int layer_a, int grid_a, int layer_b, int grid_b, int layer_c) const {
            return pitch_location(coordinate_t{layer_a, grid_a}, coordinate_t{layer_b, grid_b},
                                  layer_c);
        }
        /// The strip of `layer` that holds a pitch (as from `pitch_location`): its floor in
        /// pitch units.
        int pitch_index(double pitch, int layer) const;

        /// Whether two layers' rays are parallel.
        bool parallel(int layer_a, int layer_b) const;

      private:
        int m_nlayers{0};
        std::vector<double> m_pitch_mag;
        std::vector<Vector> m_pitch_dir;
        std::vector<Point> m_center;
        std::vector<int> m_nstrips;
        // Per ordered layer pair (a * nlayers + b): the crossing of the two rays 0 and the
        // displacement per ray of a and per ray of b; m_ok false for equal or parallel layers.
        std::vector<Point> m_zero, m_jump_a, m_jump_b;
        std::vector<char> m_ok;
        // Per layer: pitch_dir . center.
        std::vector<double> m_center_pitch;

        int pair_index(const coordinate_t& a, const coordinate_t& b) const {
            if (static_cast<unsigned>(a.layer) < static_cast<unsigned>(m_nlayers) &&
                static_cast<unsigned>(b.layer) < static_cast<unsigned>(m_nlayers)) {
                const int ab = a.layer * m_nlayers + b.layer;
                if (m_ok[ab] &&
                    static_cast<unsigned>(a.grid) <= static_cast<unsigned>(m_nstrips[a.layer]) &&
                    static_cast<unsigned>(b.grid) <= static_cast<unsigned>(m_nstrips[b.layer])) {
                    return ab;
                }
            }
            bad_crossing(a, b);
        }
        [[noreturn]] void bad_crossing(const coordinate_t& a, const coordinate_t& b) const;
        void check_layer(int layer) const;
    };

    /// The wires [bounds.first, bounds.second) of one layer.
    struct Strip {
        using bounds_t = std::pair<int, int>;
        int layer{0};
        bounds_t bounds{0, 0};
    };
    inline bool operator==(const Strip& a, const Strip& b) {
        return a.layer == b.layer && a.bounds == b.bounds;
    }
    inline bool operator!=(const Strip& a, const Strip& b) { return !(a == b); }
    using strips_t = std::vector<Strip>;

    /// A convex region of a face: the overlap of strips of different layers, with its
    /// corners.
    class Blob {
      public:
        /// Add a strip and update the corners: a corner is a crossing of bounding rays of two
        /// strips of different layers that lies inside every other strip, within `nudge`
        /// pitches (plus a round-off margin of 1e-9 pitches). Corners that stay keep their
        /// order; new ones follow in strip order. ValueError for a strip whose bounds are
        /// out of the layer's range or reversed.
        void add(const Coordinates& coords, const Strip& strip, double nudge = 0.0);

        const strips_t& strips() const { return m_strips; }
        const crossings_t& corners() const { return m_corners; }
        /// Whether the strips overlap (the blob has corners).
        bool valid() const { return !m_corners.empty(); }

      private:
        strips_t m_strips;
        crossings_t m_corners;
    };
    using blobs_t = std::vector<Blob>;

} // namespace Veltrane::RayGrid
