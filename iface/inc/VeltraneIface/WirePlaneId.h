#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

namespace Veltrane {

    /// Wire plane layers, one bit each, so that layers can be combined into masks.
    enum WirePlaneLayer_t : int { kUnknownLayer = 0, kUlayer = 1, kVlayer = 2, kWlayer = 4 };

    /// Names a wire plane by layer, face (0 or 1) and anode number, packed in one int:
    /// bits 0-2 the layer, bit 3 the face, bits 4-19 the anode (0 to kMaxAnode).
    ///
    /// Never throws. A (layer, face, anode) outside those ranges gives the invalid id, whose
    /// packed value is -1; a packed integer is kept as given, so `ident()` always returns
    /// it, and `valid()` tells whether it names a plane. The accessors of an invalid id
    /// return kUnknownLayer, face -1, anode -1 and index -1. Readers of outside input check
    /// `valid()` and raise.
    class WirePlaneId {
      public:
        static constexpr int kMaxAnode = (1 << 16) - 1;

        /// The plane of a layer, face and anode.
        constexpr explicit WirePlaneId(WirePlaneLayer_t layer, int face = 0, int anode = 0)
            : m_pack(pack(static_cast<int>(layer), face, anode)) {}
        /// The plane of a packed identifier as made by `ident()`.
        constexpr explicit WirePlaneId(int packed) : m_pack(packed) {}

        /// The packed identifier.
        constexpr int ident() const { return m_pack; }
        /// Whether the packed identifier names a layer, face and anode in range.
        constexpr bool valid() const {
            return m_pack >= 0 && m_pack <= kMaxPack && valid_layer(m_pack & kLayerMask);
        }
        /// The layer: kUlayer, kVlayer, kWlayer or kUnknownLayer.
        constexpr WirePlaneLayer_t layer() const {
            return valid() ? static_cast<WirePlaneLayer_t>(m_pack & kLayerMask) : kUnknownLayer;
        }
        /// The plane number in its face: 0 (u), 1 (v), 2 (w); -1 for an unknown layer.
        constexpr int index() const {
            switch (layer()) {
            case kUlayer:
                return 0;
            case kVlayer:
                return 1;
            case kWlayer:
                return 2;
            default:
                return -1;
            }
        }
        /// The face number, 0 or 1.
        constexpr int face() const { return valid() ? (m_pack >> kFaceShift) & 1 : -1; }
        /// The anode number.
        constexpr int apa() const { return valid() ? m_pack >> kAnodeShift : -1; }

        friend constexpr bool operator==(const WirePlaneId& a, const WirePlaneId& b) {
            return a.m_pack == b.m_pack;
        }
        friend constexpr bool operator!=(const WirePlaneId& a, const WirePlaneId& b) {
            return a.m_pack != b.m_pack;
        }
        friend constexpr bool operator<(const WirePlaneId& a, const WirePlaneId& b) {
            return a.m_pack < b.m_pack;
        }
        friend std::ostream& operator<<(std::ostream& os, const WirePlaneId& w) {
            return os << "[WirePlaneId " << w.ident() << " ind:" << w.index()
                      << " layer:" << w.layer() << " face:" << w.face() << " apa:" << w.apa()
                      << "]";
        }

      private:
        static constexpr int kLayerMask = 7;
        static constexpr int kFaceShift = 3;
        static constexpr int kAnodeShift = 4;
        static constexpr int kMaxPack = (kMaxAnode << kAnodeShift) | (1 << kFaceShift) | kLayerMask;

        static constexpr bool valid_layer(int layer) {
            return layer == kUnknownLayer || layer == kUlayer || layer == kVlayer ||
                   layer == kWlayer;
        }
        static constexpr int pack(int layer, int face, int anode) {
            if (!valid_layer(layer) || face < 0 || face > 1 || anode < 0 || anode > kMaxAnode) {
                return -1;
            }
            return layer | (face << kFaceShift) | (anode << kAnodeShift);
        }

        int m_pack;
    };

} // namespace Veltrane

namespace std {
    template <> struct hash<Veltrane::WirePlaneId> {
        size_t operator()(const Veltrane::WirePlaneId& w) const noexcept {
            return std::hash<int>()(w.ident());
        }
    };
} // namespace std
