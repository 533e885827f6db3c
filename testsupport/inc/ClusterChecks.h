#pragma once

#include "ClusterCompare.h"
#include "VeltraneIface/ICluster.h"

#include <gtest/gtest.h>

#include <string>

/// Checks of cluster graphs shared by the cluster tests. Header-only: they need GoogleTest,
/// which the test programs link.
namespace Veltrane::Testing {

    /// Expect the node of got to hold an object equal to the one of want, as the array form
    /// keeps it (node_difference).
    inline void expect_same_node(const cluster_node_t& want, const cluster_node_t& got,
                                 size_t vtx) {
        EXPECT_EQ(node_difference(want, got), "") << "vertex " << vtx;
    }

    /// Expect got, read back from the array form of want, to hold every blob, slice, measure,
    /// wire and active channel of want with the same values, and the edges among them
    /// (roundtrip_difference); at their descriptors unless same_descriptors is false. With
    /// every_edge the edges that touch channels must come back too (as when each channel's
    /// wires and measures are the active ones), else only edges between other nodes are
    /// compared.
    inline void expect_cluster_roundtrip(const cluster_graph_t& want, const cluster_graph_t& got,
                                         bool every_edge = true, bool same_descriptors = true) {
        EXPECT_EQ(roundtrip_difference(want, got, every_edge, same_descriptors), "");
    }

} // namespace Veltrane::Testing
