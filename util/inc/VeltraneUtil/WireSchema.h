#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/Point.h"
#include "VeltraneUtil/BoundingBox.h"

#include <memory>
#include <string>
#include <vector>

namespace Veltrane::WireSchema {

    /// One wire segment: its channel, its segment number along the channel (0 nearest the
    /// readout) and its end points.
    struct Wire {
        int ident{0};
        int channel{0};
        int segment{0};
        Point tail, head;
    };

    /// A wire plane (ident 0 u, 1 v, 2 w) and its wires, by position in the store, in
    /// pitch order.
    struct Plane {
        int ident{0};
        std::vector<int> wires;
    };

    /// An anode face (ident 0 or 1) and its planes, by position in the store.
    struct Face {
        int ident{0};
        std::vector<int> planes;
    };

    /// An anode and its faces, by position in the store.
    struct Anode {
        int ident{0};
        std::vector<int> faces;
    };

    /// A detector and its anodes, by position in the store.
    struct Detector {
        int ident{0};
        std::vector<int> anodes;
    };

    /// The records of a store, each list in file order.
    struct StoreDB {
        std::vector<Detector> detectors;
        std::vector<Anode> anodes;
        std::vector<Face> faces;
        std::vector<Plane> planes;
        std::vector<Wire> wires;
    };

    /// Wire geometry: detectors, anodes, faces, planes and wires, each record naming its
    /// parts by position in the next list down. Immutable and cheap to copy (the records
    /// are shared). Every position is in range: the loaders check them.
    class Store {
      public:
        /// The empty store.
        Store();
        /// A store over checked records (see validate()).
        explicit Store(std::shared_ptr<const StoreDB> db);

        const std::vector<Detector>& detectors() const { return m_db->detectors; }
        const std::vector<Anode>& anodes() const { return m_db->anodes; }
        const std::vector<Face>& faces() const { return m_db->faces; }
        const std::vector<Plane>& planes() const { return m_db->planes; }
        const std::vector<Wire>& wires() const { return m_db->wires; }

        /// The first anode of an ident; ValueError when there is none.
        const Anode& anode(int ident) const;
        /// The parts of a record, in its order.
        std::vector<Face> faces(const Anode& anode) const;
        std::vector<Plane> planes(const Face& face) const;
        std::vector<Wire> wires(const Plane& plane) const;

        /// The box of the end points of every wire of a plane or of a face.
        BoundingBox bounding_box(const Plane& plane) const;
        BoundingBox bounding_box(const Face& face) const;

      private:
        std::shared_ptr<const StoreDB> m_db;
    };

    /// Check records as the loaders do: positions in range, face idents 0 or 1, plane
    /// idents 0 to 2, anode idents usable in a WirePlaneId, no ident twice among the faces
    /// of an anode or the planes of a face, finite coordinates, non-negative segments.
    /// Raises ValueError naming `source` and the entry.
    void validate(const StoreDB& db, const std::string& source);

    /// The store of a wire geometry value (format "veltrane-wires", version 1). Raises
    /// ValueError naming `source` and the entry for a missing key, a value of the wrong
    /// type or range, or a position out of range.
    Store parse(const Configuration& json, const std::string& source);

    /// The store of a wire geometry JSON text; a text that is not JSON raises ValueError.
    Store parse_text(const std::string& text, const std::string& source);

    /// The store of a wire geometry file found through Persist (VELTRANE_PATH); errors of
    /// Persist::load pass through, those of parse() name the file.
    Store load(const std::string& filename);

} // namespace Veltrane::WireSchema
