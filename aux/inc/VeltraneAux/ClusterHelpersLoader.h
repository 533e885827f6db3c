#pragma once

#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFrame.h"

#include <unordered_map>
#include <vector>

namespace Veltrane::Aux {

    /// Rebuilds cluster graphs from the JSON form that `jsonify` writes, attaching blobs to
    /// the faces of the given anodes and slices to the caller's frames.
    ///
    /// Objects are rebuilt from their own keys and from the edges: a channel gets the wires
    /// of its wire neighbours, a measure the channels of its channel neighbours, a blob its
    /// slice by "sliceid", its face by "faceid" and a shape made from its wire neighbours: the
    /// face's bounding strips of layers 0 and 1, then per plane the strip from the smallest
    /// to one past the largest wire index, on layer plane index + 2 (no strips without
    /// wires); "corners", "bounds" and a channel's "wpid" are not read. A slice gets the
    /// known frame of its "frameid", else a frame made once per identifier (time 0, tick
    /// 500). Vertices are numbered in JSON node order; a node of another or no "type" stays an
    /// empty vertex. Missing keys read as 0.
    ///
    /// The input is untrusted: a node, edge or "signal" entry that is not an object, a key of
    /// the wrong JSON type or range, a duplicate node "ident", an edge naming an "ident" that
    /// no node has, or a blob whose wires lack a plane or make no valid shape on its face
    /// raise ValueError naming the node or edge; a blob whose "faceid" names no face raises
    /// ValueError "unknown face ident". Nothing is returned in part. A "signal" entry of a
    /// channel that is not a node of the graph is dropped; a blob whose "sliceid" names no
    /// slice node keeps a null slice.
    class ClusterLoader {
      public:
        using anodes_t = IAnodePlane::vector;
        using faces_t = std::unordered_map<int, IAnodeFace::pointer>;

        /// Every face of every anode under its face identifier, a later face replacing an
        /// earlier one of the same identifier.
        explicit ClusterLoader(const anodes_t& anodes);

        /// The face of wpid's face and anode numbers, or null.
        IAnodeFace::pointer face(WirePlaneId wpid) const;

        cluster_graph_t load(const Configuration& jgraph,
                             const IFrame::vector& known_frames = {}) const;

      private:
        faces_t m_faces;
    };

} // namespace Veltrane::Aux
