/*
 * Computes where rays of different strip layers cross and uses it to trim regions bounded by
 * strips. The Coordinates constructor works out, for each ordered pair of non-parallel layers, a
 * base point and two step vectors, so a crossing becomes a linear sum of the two grid numbers. A
 * Blob takes strips one at a time and keeps as corners the crossings of bounding rays that lie
 * inside its strips. Corners are stored as ray pairs and not as points, so the same coordinates
 * must be used for each strip added.
 */
#include "VeltraneUtil/RayGrid.h"
#include "VeltraneUtil/Exceptions.h"

#include <climits>
#include <cmath>

using namespace Veltrane;
using namespace Veltrane::RayGrid;

namespace {
    // Below this |sin| between two layers' rays they count as parallel.
    constexpr double kParallel = 1e-9;
    // Round-off margin, in pitches, of the inside test.
    constexpr double kRoundoff = 1e-9;
} // namespace

Coordinates::Coordinates(const std::vector<Ray>& pitch_rays, const std::vector<int>& nstrips)
    : m_nlayers(static_cast<int>(pitch_rays.size())) {
    if (m_nlayers < 2) {
        raise<ValueError>("ray grid needs at least 2 layers, got %d", m_nlayers);
    }
    if (!nstrips.empty() && nstrips.size() != pitch_rays.size()) {
        raise<ValueError>("ray grid has %d layers but %d strip counts", m_nlayers, nstrips.size());
    }
    for (int L = 0; L < m_nlayers; ++L) {
        const Vector pv = ray_vector(pitch_rays[L]);
        const double mag = pv.magnitude();
        // The negated comparison rejects NaN as well as zero length.
        if (!(mag > 0) || !std::isfinite(mag)) {
            raise<ValueError>("ray grid layer %d has a pitch ray of length %s", L, mag);
        }
        m_pitch_mag.push_back(mag);
        m_pitch_dir.push_back(pv / mag);
        m_center.push_back(pitch_rays[L].first);
        // Without given counts the first two layers have one strip each and the others are
        // practically unbounded.
        int n = L < 2 ? 1 : INT_MAX;
        if (!nstrips.empty()) {
            n = nstrips[L];
            if (n < 0) raise<ValueError>("ray grid layer %d has %d strips", L, n);
        }
        m_nstrips.push_back(n);
        // Pitch position of ray 0, stored so that pitch_location needs one dot product and one
        // subtraction.
        m_center_pitch.push_back(m_pitch_dir[L].dot(m_center[L]));
    }

    // The normal of the grid's plane.
    const Vector normal = m_pitch_dir[0].cross(m_pitch_dir[1]);
    if (normal.magnitude() < kParallel) {
        raise<ValueError>("ray grid layers 0 and 1 are parallel");
    }
    const Vector nhat = normal.norm();
    const Point& origin = m_center[0];

    // Pair (a, b) is at a * m_nlayers + b, so with 3 layers (2, 1) is entry 7. Pairs of one layer
    // or of parallel layers keep m_ok at 0.
    const int npairs = m_nlayers * m_nlayers;
    m_zero.assign(npairs, Point());
    m_jump_a.assign(npairs, Point());
    m_jump_b.assign(npairs, Point());
    m_ok.assign(npairs, 0);
    for (int a = 0; a < m_nlayers; ++a) {
        // Ray direction of layer a, in the grid's plane.
        const Vector wa = nhat.cross(m_pitch_dir[a]).norm();
        // Ray 0 of a, projected into the grid's plane.
        const Point ca = m_center[a] - nhat * nhat.dot(m_center[a] - origin);
        for (int b = 0; b < m_nlayers; ++b) {
            if (a == b) continue;
            const Vector& pb = m_pitch_dir[b];
            const double pbwa = pb.dot(wa);
            if (std::abs(pbwa) < kParallel) continue;
            // P = ca + ga * pa * pdir_a + t * wa, with pb . (P - cb) = gb * pitch_b.
            const int ab = a * m_nlayers + b;
            // Solving the equation above for t and sorting its terms gives zero + ga * jump_a + gb
            // * jump_b. With pitch directions x and y, pitches 3 and 5 and both centres at the
            // origin, the steps are (3, 0, 0) and (0, 5, 0), so grids 2 and 4 cross at (6, 20, 0).
            m_zero[ab] = ca - wa * (pb.dot(ca - m_center[b]) / pbwa);
            m_jump_a[ab] = m_pitch_mag[a] * (m_pitch_dir[a] - wa * (pb.dot(m_pitch_dir[a]) / pbwa));
            m_jump_b[ab] = wa * (m_pitch_mag[b] / pbwa);
            m_ok[ab] = 1;
        }
    }
}

void Coordinates::check_layer(int layer) const {
    if (layer < 0 || layer >= m_nlayers) {
        raise<ValueError>("ray grid layer %d out of range [0, %d)", layer, m_nlayers);
    }
}

// Finds the reason a crossing is invalid and always raises. Layers are checked before they index
// m_nstrips, and parallel layers are the conclusion left once the other causes are ruled out, so
// call it only for a crossing known to be bad.
void Coordinates::bad_crossing(const coordinate_t& a, const coordinate_t& b) const {
    check_layer(a.layer);
    check_layer(b.layer);
    if (a.layer == b.layer) {
        raise<ValueError>("ray grid crossing of two rays of the same layer %d", a.layer);
    }
    for (const auto& c : {a, b}) {
        // A grid number equal to the strip count is valid, because n strips have n + 1 bounding
        // rays.
        if (c.grid < 0 || c.grid > m_nstrips[c.layer]) {
            raise<ValueError>("ray grid grid %d of layer %d out of range [0, %d]", c.grid, c.layer,
                              m_nstrips[c.layer]);
        }
    }
    raise<ValueError>("ray grid layers %d and %d are parallel", a.layer, b.layer);
}

bool Coordinates::parallel(int layer_a, int layer_b) const {
    check_layer(layer_a);
    check_layer(layer_b);
    // One layer paired with itself gives false, so callers must test for equal layers separately.
    return layer_a != layer_b && !m_ok[layer_a * m_nlayers + layer_b];
}

double Coordinates::pitch_location(const Point& point, int layer) const {
    check_layer(layer);
    // Signed distance from ray 0 along the pitch direction, in length units and not in strips.
    return m_pitch_dir[layer].dot(point) - m_center_pitch[layer];
}

double Coordinates::pitch_location(const coordinate_t& a, const coordinate_t& b,
                                   int layer_c) const {
    return pitch_location(ray_crossing(a, b), layer_c);
}

int Coordinates::pitch_index(double pitch, int layer) const {
    check_layer(layer);
    // Rounding down keeps negative pitches in the right strip: with a pitch of 3, 7 gives 2 and -1
    // gives -1. The result is not limited to the layer's strip count.
    const double index = std::floor(pitch / m_pitch_mag[layer]);
    // Converting NaN or an out-of-range double to int is undefined, so both are refused first.
    if (!(index >= INT_MIN && index <= INT_MAX)) {
        raise<ValueError>("ray grid pitch %s of layer %d out of range", pitch, layer);
    }
    return static_cast<int>(index);
}

namespace {

    // Tests the point in units of the layer's pitch, with both edges included. Bounds 2 to 5 and a
    // nudge of 0.1 accept about 1.9 to 5.1; a negative nudge shrinks the strip.
    bool inside(const Coordinates& coords, const Point& point, const Strip& strip, double nudge) {
        const double pmag = coords.pitch_mags()[strip.layer];
        const double pitch = coords.pitch_location(point, strip.layer) / pmag;
        const double margin = nudge + kRoundoff;
        return pitch >= strip.bounds.first - margin && pitch <= strip.bounds.second + margin;
    }

    // The two rays may come in either order, as the crossing is the same point.
    bool same_crossing(const crossing_t& a, const crossing_t& b) {
        return (a.first == b.first && a.second == b.second) ||
               (a.first == b.second && a.second == b.first);
    }

} // namespace

// Cuts the blob down to the part inside one more strip. The first strip gives no corners, since a
// corner needs bounding rays from two layers; a second, non-parallel one gives up to four.
void Blob::add(const Coordinates& coords, const Strip& strip, double nudge) {
    if (strip.layer < 0 || strip.layer >= coords.nlayers()) {
        raise<ValueError>("blob strip layer %d out of range [0, %d)", strip.layer,
                          coords.nlayers());
    }
    const int nmax = coords.nstrips()[strip.layer];
    if (strip.bounds.first < 0 || strip.bounds.first > strip.bounds.second ||
        strip.bounds.second > nmax) {
        raise<ValueError>("blob strip of layer %d has bounds [%d, %d) outside [0, %d]", strip.layer,
                          strip.bounds.first, strip.bounds.second, nmax);
    }

    // Corners that stay.
    crossings_t corners;
    // These corners already passed the earlier strips, so only the new one needs testing.
    for (const auto& c : m_corners) {
        if (inside(coords, coords.ray_crossing(c.first, c.second), strip, nudge)) {
            corners.push_back(c);
        }
    }

    // New corners: the new strip's bounding rays with those of each earlier strip.
    const int nrays[2] = {strip.bounds.first, strip.bounds.second};
    for (size_t s = 0; s < m_strips.size(); ++s) {
        const Strip& old = m_strips[s];
        if (old.layer == strip.layer || coords.parallel(old.layer, strip.layer)) continue;
        const int orays[2] = {old.bounds.first, old.bounds.second};
        for (int oray : orays) {
            for (int nray : nrays) {
                const crossing_t c{coordinate_t{old.layer, oray}, coordinate_t{strip.layer, nray}};
                const Point pt = coords.ray_crossing(c.first, c.second);
                bool keep = true;
                for (size_t o = 0; keep && o < m_strips.size(); ++o) {
                    // The corner lies on the edge of strip s by construction, so only the other
                    // strips can exclude it.
                    if (o == s) continue;
                    keep = inside(coords, pt, m_strips[o], nudge);
                }
                if (!keep) continue;
                bool dup = false;
                for (const auto& have : corners) {
                    // Equal lower and upper bounds name the same ray twice, which would otherwise
                    // store a corner twice.
                    if (same_crossing(have, c)) {
                        dup = true;
                        break;
                    }
                }
                if (!dup) corners.push_back(c);
            }
        }
    }
    // The blob changes only after all crossings are done, so an exception before this leaves it as
    // it was, and the loops above see earlier strips only.
    m_strips.push_back(strip);
    m_corners = std::move(corners);
}
