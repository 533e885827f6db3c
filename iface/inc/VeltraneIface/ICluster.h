#pragma once

#include "VeltraneIface/IBlob.h"
#include "VeltraneIface/IChannel.h"
#include "VeltraneIface/IMeasure.h"
#include "VeltraneIface/ISlice.h"
#include "VeltraneIface/IWire.h"

#include <boost/graph/adjacency_list.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace Veltrane {

    /// The vertex property of a cluster graph: one channel, wire, blob, slice or measure,
    /// or a plain number standing for no object.
    struct cluster_node_t {
        using channel_t = IChannel::pointer;
        using wire_t = IWire::pointer;
        using blob_t = IBlob::pointer;
        using slice_t = ISlice::pointer;
        using meas_t = IMeasure::pointer;
        using ptr_t = std::variant<std::uint64_t, channel_t, wire_t, blob_t, slice_t, meas_t>;

        /// The node codes of variant positions 1 to 5: "cwbsm".
        static const std::string known_codes;

        ptr_t ptr;

        cluster_node_t() : ptr(std::uint64_t(0)) {}
        cluster_node_t(const ptr_t& p) : ptr(p) {}
        cluster_node_t(const channel_t& p) : ptr(p) {}
        cluster_node_t(const wire_t& p) : ptr(p) {}
        cluster_node_t(const blob_t& p) : ptr(p) {}
        cluster_node_t(const slice_t& p) : ptr(p) {}
        cluster_node_t(const meas_t& p) : ptr(p) {}
        cluster_node_t(const cluster_node_t&) = default;
        cluster_node_t& operator=(const cluster_node_t&) = default;

        /// Same alternative holding the same object (or the same number).
        bool operator==(const cluster_node_t& other) const { return ptr == other.ptr; }
        bool operator!=(const cluster_node_t& other) const { return !(*this == other); }

        /// The node code ('c', 'w', 'b', 's', 'm'), or 0 without an object.
        char code() const {
            const size_t pos = ptr.index();
            if (pos == 0 || pos == std::variant_npos) return 0;
            return known_codes[pos - 1];
        }

        /// The held object's `ident()`, or 0 without an object.
        int ident() const {
            if (ptr.valueless_by_exception()) return 0;
            return std::visit(
                [](const auto& p) -> int {
                    using T = std::decay_t<decltype(p)>;
                    if constexpr (std::is_same_v<T, std::uint64_t>) {
                        return 0;
                    }
                    else {
                        return p ? p->ident() : 0;
                    }
                },
                ptr);
        }

        /// The variant position of a node code (1 to 5), or 0 for any other character.
        static int code_index(char code) {
            const auto pos = known_codes.find(code);
            return (code == 0 || pos == std::string::npos) ? 0 : static_cast<int>(pos) + 1;
        }
    };

    /// A cluster: vertices in a vector (descriptors are indices), each vertex's out-edges in
    /// a set (a repeated edge is not added), undirected, edges in a list.
    using cluster_graph_t =
        boost::adjacency_list<boost::setS, boost::vecS, boost::undirectedS, cluster_node_t,
                              boost::no_property, boost::no_property, boost::listS>;
    using cluster_vertex_t = boost::graph_traits<cluster_graph_t>::vertex_descriptor;
    using cluster_edge_t = boost::graph_traits<cluster_graph_t>::edge_descriptor;

    /// A graph of channels, wires, blobs, slices and measures.
    class ICluster : public IData<ICluster> {
      public:
        virtual ~ICluster();
        virtual int ident() const = 0;
        virtual const cluster_graph_t& graph() const = 0;
    };

} // namespace Veltrane
