/*
 * Reduces a cluster graph to one node per group of connected blobs, with edges wherever a blob
 * shadow edge links blobs of two groups. The search numbers the groups first; that number is then
 * the vertex descriptor in the result, so the later passes index the result graph directly by it.
 * The coverage pass fills the nodes and the join pass adds the edges, both reading the same
 * per-vertex group array. The blob shadow graph must refer to the same cluster graph, since its
 * vertices name blobs by that graph's descriptors.
 */
#include "VeltraneAux/ClusterShadow.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/RayGrid.h"

#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {
    using ClusterShadow::vdesc_t;
    // The largest value of the type, which group numbers counted up from zero do not reach; it
    // marks both unreached blobs and nodes that are not blobs.
    constexpr vdesc_t no_group = ~vdesc_t(0);

    /// Connected components of the blobs and their blob-blob edges, by an iterative search
    /// started at each unreached blob in ascending vertex order: the component of each
    /// vertex (no_group for other nodes), each blob's in clusters; their count.
    vdesc_t blob_groups(const cluster_graph_t& cgraph, std::vector<vdesc_t>& group,
                        ClusterShadow::blob_cluster_map_t& clusters) {
        const size_t nvtx = boost::num_vertices(cgraph);
        std::vector<char> codes(nvtx);
        size_t nblobs = 0;
        for (size_t vtx = 0; vtx < nvtx; ++vtx) {
            codes[vtx] = cgraph[vtx].code();
            nblobs += codes[vtx] == 'b';
        }
        clusters.reserve(nblobs);
        group.assign(nvtx, no_group);
        std::vector<cluster_vertex_t> stack;
        vdesc_t ngroups = 0;
        for (size_t start = 0; start < nvtx; ++start) {
            // With blobs at vertices 1, 4 and 6 and an edge 1-6, the start at 1 takes 6 along as
            // group 0, 4 opens group 1, and 6 is skipped when its turn comes.
            if (codes[start] != 'b' || group[start] != no_group) continue;
            const vdesc_t num = ngroups++;
            group[start] = num;
            stack.push_back(start);
            while (!stack.empty()) {
                const auto vtx = stack.back();
                stack.pop_back();
                clusters.emplace(vtx, num);
                for (const auto nn :
                     boost::make_iterator_range(boost::adjacent_vertices(vtx, cgraph))) {
                    // Nodes of another code are not crossed: two blobs that meet only through such
                    // a node stay in separate groups.
                    if (group[nn] != no_group || codes[nn] != 'b') continue;
                    // Marked when pushed, not when popped, so a blob reachable along several edges
                    // enters the stack once.
                    group[nn] = num;
                    stack.push_back(nn);
                }
            }
        }
        return ngroups;
    }

    /// Each group's blob count, value and coverage, blobs in vertex order: the coverage maps
    /// then grow mostly at their ends.
    void cover_groups(const cluster_graph_t& cgraph, const std::vector<vdesc_t>& group,
                      ClusterShadow::graph_t& csg) {
        using ClusterShadow::rectangles_t;
        for (size_t bvtx = 0; bvtx < group.size(); ++bvtx) {
            if (group[bvtx] == no_group) continue;
            const vdesc_t num = group[bvtx];
            const auto& blob = std::get<cluster_node_t::blob_t>(cgraph[bvtx].ptr);
            if (!blob) {
                raise<ValueError>("cluster shadow: blob node at vertex %d has no blob", bvtx);
            }
            const auto slice = blob->slice();
            if (!slice) {
                raise<ValueError>("cluster shadow: blob %d at vertex %d has no slice",
                                  blob->ident(), bvtx);
            }
            auto& node = csg[num];
            node.nblobs += 1;
            node.value += ClusterShadow::Node::value_t(blob->value(), blob->uncertainty());
            const rectangles_t::xinterval_t tint(slice->start(), slice->start() + slice->span());
            for (const auto& strip : blob->shape().strips()) {
                // Layers 0 and 1 get no coverage. Layer 2 is view 0, so a first strip on layer 4
                // grows the vector to three views, the first two still empty.
                if (strip.layer < 2) continue;
                const size_t view = size_t(strip.layer - 2);
                if (node.coverage.size() <= view) node.coverage.resize(view + 1);
                node.coverage[view].add(
                    tint, rectangles_t::yinterval_t(strip.bounds.first, strip.bounds.second), bvtx);
            }
        }
    }

    /// One edge per pair of groups and wire plane layer that a blob shadow edge joins.
    void join_groups(const BlobShadow::graph_t& bs_graph, const std::vector<vdesc_t>& group,
                     ClusterShadow::graph_t& csg) {
        for (const auto& bedge : boost::make_iterator_range(boost::edges(bs_graph))) {
            const auto& eprop = bs_graph[bedge];
            vdesc_t ends[2];
            const cluster_vertex_t descs[2] = {bs_graph[boost::source(bedge, bs_graph)].desc,
                                               bs_graph[boost::target(bedge, bs_graph)].desc};
            for (int ind = 0; ind < 2; ++ind) {
                // The range test comes first because it guards the lookup in group.
                if (descs[ind] >= group.size() || group[descs[ind]] == no_group) {
                    raise<ValueError>("cluster shadow: blob shadow vertex names vertex %d, "
                                      "which is not a blob of the cluster",
                                      descs[ind]);
                }
                ends[ind] = group[descs[ind]];
            }
            bool found = false;
            for (const auto& edge :
                 boost::make_iterator_range(boost::edge_range(ends[0], ends[1], csg))) {
                // Blob edges on layers 2, 2 and 3 between the same two groups give two edges; the
                // one kept for layer 2 carries the wpid of the first met.
                if (csg[edge].wpid.layer() == eprop.wpid.layer()) {
                    found = true;
                    break;
                }
            }
            if (!found) boost::add_edge(ends[0], ends[1], ClusterShadow::Edge{eprop.wpid}, csg);
        }
    }
} // namespace

ClusterShadow::graph_t ClusterShadow::shadow(const cluster_graph_t& cgraph,
                                             const BlobShadow::graph_t& bs_graph,
                                             blob_cluster_map_t& clusters) {
    // emplace leaves an existing key alone, so entries from an earlier call would otherwise
    // survive with old group numbers.
    clusters.clear();
    std::vector<vdesc_t> group;
    const vdesc_t ngroups = blob_groups(cgraph, group, clusters);
    graph_t csg(ngroups);
    csg[boost::graph_bundle].stype = bs_graph[boost::graph_bundle].stype;
    cover_groups(cgraph, group, csg);
    join_groups(bs_graph, group, csg);
    return csg;
}

ClusterShadow::graph_t ClusterShadow::shadow(const cluster_graph_t& cgraph,
                                             const BlobShadow::graph_t& bs_graph) {
    blob_cluster_map_t clusters;
    return shadow(cgraph, bs_graph, clusters);
}
