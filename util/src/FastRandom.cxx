/*
 * Random numbers from a 256-bit state: normals by the ziggurat method, and uniform floats. The
 * constructor expands seed and stream into the state. A normal takes one 64-bit draw, which
 * zig_fast() usually turns into a result; otherwise the same bits go on to normal_slow(), which
 * may draw more. Every draw advances the shared state m_s, so results depend on the order of
 * calls.
 */
#include "VeltraneUtil/FastRandom.h"

#include <cmath>

using namespace Veltrane;

namespace {

    constexpr int k_layers = 256;
    // Right edge of the base layer and the area of every layer of the 256-layer ziggurat
    // of exp(-x^2/2).
    constexpr double k_r = 3.6541528853610088;
    constexpr double k_v = 4.92867323399e-3;
    // Magnitudes are 52-bit integers.
    constexpr double k_m = 4503599627370496.0; // 2^52

    struct Tables {
        uint64_t k[k_layers]; // accept |u| < k[i] at once
        double w[k_layers];   // x = u * w[i]
        double f[k_layers];   // exp(-x_i^2/2) at the layer's edge
        Tables() {
            double dn = k_r, tn = k_r;
            // Width of a rectangle of height f(k_r) and area k_v, standing for the base layer with
            // its tail. It is about 3.91, so some 93% of layer 0 draws fall below k_r and pass at
            // once.
            const double q = k_v / std::exp(-0.5 * dn * dn);
            k[0] = (uint64_t)((dn / q) * k_m);
            // The top layer has no part wholly under the curve, so its draws all take the slow
            // path.
            k[1] = 0;
            w[0] = q / k_m;
            w[k_layers - 1] = dn / k_m;
            f[0] = 1.0;
            f[k_layers - 1] = std::exp(-0.5 * dn * dn);
            for (int i = k_layers - 2; i >= 1; --i) {
                // Solves for the next edge inwards, where a strip of width dn above f(dn) has area
                // k_v.
                dn = std::sqrt(-2.0 * std::log(k_v / dn + std::exp(-0.5 * dn * dn)));
                k[i + 1] = (uint64_t)((dn / tn) * k_m);
                tn = dn;
                f[i] = std::exp(-0.5 * dn * dn);
                w[i] = dn / k_m;
            }
        }
    };
    const Tables& tables() {
        static const Tables tab;
        return tab;
    }

    uint64_t splitmix64(uint64_t& x) {
        uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Bits 0-7: layer, bit 8: sign, bits 12-63: magnitude.
    inline double zig_fast(const Tables& tab, uint64_t bits, bool& ok) {
        // The three fields share no bits: 0x3105 gives layer 5, negative, magnitude 3.
        const unsigned layer = bits & 0xff;
        const uint64_t mag = bits >> 12;
        const double x = (double)mag * tab.w[layer];
        ok = mag < tab.k[layer];
        return (bits & 0x100) ? -x : x;
    }

} // namespace

FastRandom::FastRandom(uint64_t seed, uint64_t stream) {
    uint64_t x = seed;
    const uint64_t mix = splitmix64(x) ^ stream;
    x = mix * 0xd1342543de82ef95ULL + stream;
    // Successive splitmix64 outputs differ, so the state cannot become all zero, where the
    // generator would stay stuck.
    for (auto& s : m_s)
        s = splitmix64(x);
    tables();
}

double FastRandom::normal_slow(uint64_t bits) {
    const auto& tab = tables();
    for (;;) {
        const unsigned layer = bits & 0xff;
        const bool negative = bits & 0x100;
        const uint64_t mag = bits >> 12;
        const double x = (double)mag * tab.w[layer];
        if (mag < tab.k[layer]) return negative ? -x : x;
        // Exponential proposals are thinned to the normal tail.
        if (layer == 0) {
            // The tail beyond k_r.
            double xt, yt;
            do {
                xt = -std::log(uniform()) / k_r;
                yt = -std::log(uniform());
            } while (yt + yt < xt * xt);
            return negative ? -(k_r + xt) : k_r + xt;
        }
        // A uniform height within the layer is tested against the curve. Layer 0 has returned by
        // now, so layer - 1 is valid.
        if (tab.f[layer] + uniform() * (tab.f[layer - 1] - tab.f[layer]) < std::exp(-0.5 * x * x))
            return negative ? -x : x;
        // A rejected point needs a wholly new draw, layer included; keeping the layer would skew
        // the distribution.
        bits = (*this)();
    }
}

double FastRandom::normal() {
    const uint64_t bits = (*this)();
    bool ok;
    const double x = zig_fast(tables(), bits, ok);
    return ok ? x : normal_slow(bits);
}

// The engine's state lives in registers through the loop and goes back to the object
// only around the rare slow path.
template <typename T> void FastRandom::fill_normal(T* out, size_t n) {
    const auto& tab = tables();
    uint64_t s0 = m_s[0], s1 = m_s[1], s2 = m_s[2], s3 = m_s[3];
    for (size_t ind = 0; ind < n; ++ind) {
        const uint64_t bits = rotl(s0 + s3, 23) + s0;
        // Taken before s1 changes below; the step needs its old value.
        const uint64_t t = s1 << 17;
        s2 ^= s0;
        s3 ^= s1;
        s1 ^= s2;
        s0 ^= s3;
        s2 ^= t;
        s3 = rotl(s3, 45);
        bool ok;
        const double x = zig_fast(tab, bits, ok);
        if (ok) {
            out[ind] = (T)x;
            continue;
        }
        // normal_slow() draws through m_s, so the state is stored before the call and reloaded
        // after it; otherwise draws would repeat.
        m_s[0] = s0, m_s[1] = s1, m_s[2] = s2, m_s[3] = s3;
        out[ind] = (T)normal_slow(bits);
        s0 = m_s[0], s1 = m_s[1], s2 = m_s[2], s3 = m_s[3];
    }
    m_s[0] = s0, m_s[1] = s1, m_s[2] = s2, m_s[3] = s3;
}

void FastRandom::normal(float* out, size_t n) { fill_normal(out, n); }

void FastRandom::normal(double* out, size_t n) { fill_normal(out, n); }

// Adding 1 to the top 24 bits shifts the range to 1 to 2^24, so the result is at least 2^-24 and
// can be exactly 1.
void FastRandom::uniform(float* out, size_t n) {
    // 24 bits: a float in (0, 1] exactly.
    for (size_t ind = 0; ind < n; ++ind)
        out[ind] = (float)(((*this)() >> 40) + 1) * 0x1.0p-24f;
}

std::vector<float> FastRandom::normals(size_t n) {
    std::vector<float> out(n);
    normal(out.data(), n);
    return out;
}
