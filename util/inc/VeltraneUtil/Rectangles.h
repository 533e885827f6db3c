#pragma once

#include <boost/icl/interval_map.hpp>
#include <boost/icl/right_open_interval.hpp>

#include <functional>
#include <set>
#include <tuple>
#include <vector>

namespace Veltrane {

    /// Rectangles of (x, y) mapped to sets of values, kept as an exact partition of the area
    /// they cover: every region carries the set of the values of all rectangles covering it,
    /// neighbouring regions with equal sets are joined and uncovered area is not stored.
    ///
    /// A two-level interval map: the outer map goes from x intervals to inner maps, each
    /// inner map from y intervals to sets. Both interval kinds are right-open; an x interval
    /// of a floating-point type is continuous, one of an integral type discrete.
    template <typename Value, typename XCoord, typename YCoord, typename Set = std::set<Value>>
    class Rectangles {
      public:
        using value_t = Value;
        using set_t = Set;
        using xinterval_t = boost::icl::right_open_interval<XCoord, std::less>;
        using yinterval_t = boost::icl::right_open_interval<YCoord, std::less>;
        using ymap_t = boost::icl::interval_map<YCoord, Set, boost::icl::partial_absorber,
                                                std::less, boost::icl::inplace_plus,
                                                boost::icl::inter_section, yinterval_t>;
        using xmap_t = boost::icl::interval_map<XCoord, ymap_t, boost::icl::partial_absorber,
                                                std::less, boost::icl::inplace_plus,
                                                boost::icl::inter_section, xinterval_t>;
        /// One region of the partition: its x interval, y interval and set.
        using region_t = std::tuple<xinterval_t, yinterval_t, Set>;

        /// Union `value` into the set of every part of [x) x [y). An empty interval adds
        /// nothing.
        void add(const xinterval_t& x, const yinterval_t& y, const Value& value) {
            if (boost::icl::is_empty(x) || boost::icl::is_empty(y)) return;
            ymap_t inner;
            inner += std::make_pair(y, Set{value});
            m_xmap += std::make_pair(x, inner);
        }
        void add(XCoord x1, XCoord x2, YCoord y1, YCoord y2, const Value& value) {
            add(xinterval_t(x1, x2), yinterval_t(y1, y2), value);
        }

        /// The outer map.
        const xmap_t& xmap() const { return m_xmap; }
        bool empty() const { return m_xmap.empty(); }

        /// The regions of the partition, by x interval, then y interval.
        std::vector<region_t> regions() const {
            std::vector<region_t> ret;
            for (const auto& [xint, inner] : m_xmap) {
                for (const auto& [yint, set] : inner)
                    ret.emplace_back(xint, yint, set);
            }
            return ret;
        }

      private:
        xmap_t m_xmap;
    };

} // namespace Veltrane
