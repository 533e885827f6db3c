/*
 * Reads a wire geometry description from JSON into flat lists of detectors, anodes, faces, planes
 * and wires, in which each parent refers to its children by position in the next list. Control
 * runs from load or parse_text to parse, which checks the format and version, fills the lists
 * through Reader and then calls validate. Only a database that passes is wrapped in a Store, whose
 * queries follow the positions downwards. Idents are labels carried by the records and are
 * separate from positions, so the order of the lists must be kept.
 */
#include "VeltraneUtil/WireSchema.h"

#include "VeltraneIface/WirePlaneId.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Persist.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace Veltrane::WireSchema {

    namespace {

        constexpr const char* kFormat = "veltrane-wires";
        constexpr int kVersion = 1;

        /// A value's JSON text for messages, cut short.
        std::string shown(const Configuration& value) {
            std::string text = dump_json(value);
            // Texts up to 40 characters stay whole; longer ones become 37 plus three dots, again
            // 40.
            if (text.size() > 40) text = text.substr(0, 37) + "...";
            return text;
        }

        /// Reads one file's records, naming the source and the entry in every error.
        class Reader {
          public:
            explicit Reader(const std::string& source) : m_source(source) {}

            [[noreturn]] void fail(const std::string& entry, const std::string& what) const {
                raise<ValueError>("WireSchema: \"%s\": %s: %s", m_source, entry, what);
            }

            // Returns a reference into obj, so obj must outlive it.
            const Configuration& member(const Configuration& obj, const std::string& entry,
                                        const char* key) const {
                if (!obj.isObject()) {
                    fail(entry, "expected an object, got " + shown(obj));
                }
                // This form of find returns a null pointer for an absent key, which keeps it apart
                // from a key that is present with a null value.
                const Configuration* val = obj.find(key, key + std::strlen(key));
                if (!val) {
                    fail(entry, String::format("missing key \"%s\"", key));
                }
                return *val;
            }

            int integer(const Configuration& val, const std::string& entry) const {
                // isInt looks at the value, not the spelling: 3.0 passes, while 3.5 and 3000000000
                // fail, so asInt cannot lose anything.
                if (!val.isInt()) {
                    fail(entry, "expected an integer, got " + shown(val));
                }
                return val.asInt();
            }

            int ranged(const Configuration& val, const std::string& entry, int lo, int hi) const {
                const int ret = integer(val, entry);
                if (ret < lo || ret > hi) {
                    fail(entry, String::format("%d outside [%d, %d]", ret, lo, hi));
                }
                return ret;
            }

            double number(const Configuration& val, const std::string& entry) const {
                // The type test comes first because asDouble throws on a string, and would quietly
                // turn null into 0.
                if (!val.isNumeric() || !std::isfinite(val.asDouble())) {
                    fail(entry, "expected a finite number, got " + shown(val));
                }
                return val.asDouble();
            }

            // Hands back its argument, so the check can be wrapped around a member lookup in one
            // expression.
            const Configuration& array(const Configuration& val, const std::string& entry) const {
                if (!val.isArray()) {
                    fail(entry, "expected an array, got " + shown(val));
                }
                return val;
            }

            std::vector<int> integers(const Configuration& val, const std::string& entry) const {
                const Configuration& arr = array(val, entry);
                std::vector<int> ret;
                ret.reserve(arr.size());
                for (Json::ArrayIndex ind = 0; ind < arr.size(); ++ind) {
                    // The index goes into the entry name, so an error points at one element, such
                    // as "planes[2].wires[5]".
                    ret.push_back(integer(arr[ind], String::format("%s[%d]", entry, ind)));
                }
                return ret;
            }

          private:
            std::string m_source;
        };

        /// The records of one list: each an object with an int "ident" and a list of ints.
        template <typename Rec, std::vector<int> Rec::*parts>
        std::vector<Rec> records(const Reader& rd, const Configuration& top, const char* key,
                                 const char* partkey) {
            const Configuration& arr = rd.array(rd.member(top, "top level", key), key);
            // Sized to the input and filled by index: record number ind must stay at position ind,
            // because other lists refer to it that way.
            std::vector<Rec> ret(arr.size());
            for (Json::ArrayIndex ind = 0; ind < arr.size(); ++ind) {
                const std::string entry = String::format("%s[%d]", key, ind);
                const Configuration& one = arr[ind];
                ret[ind].ident = rd.integer(rd.member(one, entry, "ident"), entry + ".ident");
                // The member to fill is a template argument: records<Face, &Face::planes> writes
                // ret[ind].planes here.
                ret[ind].*parts =
                    rd.integers(rd.member(one, entry, partkey), entry + "." + partkey);
            }
            return ret;
        }

        // A wire is a bare row rather than an object. For example [7, 120, 0, 0, -1, 2, 0, 1, 2]
        // gives ident 7, channel 120, segment 0, tail (0, -1, 2) and head (0, 1, 2).
        std::vector<Wire> wire_rows(const Reader& rd, const Configuration& top) {
            const Configuration& arr = rd.array(rd.member(top, "top level", "wires"), "wires");
            std::vector<Wire> ret(arr.size());
            for (Json::ArrayIndex ind = 0; ind < arr.size(); ++ind) {
                const std::string entry = String::format("wires[%d]", ind);
                const Configuration& row = rd.array(arr[ind], entry);
                // Checked before any column is read, since the code below indexes up to row[8].
                if (row.size() != 9) {
                    rd.fail(entry, String::format("expected 9 values (ident, channel, segment, "
                                                  "tail x y z, head x y z), got %d",
                                                  row.size()));
                }
                Wire& wire = ret[ind];
                wire.ident = rd.integer(row[0], entry + "[0]");
                wire.channel = rd.integer(row[1], entry + "[1]");
                wire.segment = rd.integer(row[2], entry + "[2]");
                double xyz[6];
                for (int col = 0; col < 6; ++col) {
                    // The offset of 3 skips ident, channel and segment; col 4, for instance, reads
                    // row[7], the y of the head.
                    xyz[col] = rd.number(row[col + 3], String::format("%s[%d]", entry, col + 3));
                }
                wire.tail = Point(xyz[0], xyz[1], xyz[2]);
                wire.head = Point(xyz[3], xyz[4], xyz[5]);
            }
            return ret;
        }

        void check_positions(const std::vector<int>& positions, size_t count,
                             const std::string& entry, const char* what,
                             const std::string& source) {
            for (size_t ind = 0; ind < positions.size(); ++ind) {
                const int pos = positions[ind];
                // Valid positions run from 0 to count - 1: with three records, 2 passes and 3
                // fails. An empty target list therefore admits no position at all.
                if (pos < 0 || static_cast<size_t>(pos) >= count) {
                    raise<ValueError>("WireSchema: \"%s\": %s[%d]: position %d out of range "
                                      "(%d %s)",
                                      source, entry, ind, pos, count, what);
                }
            }
        }

        /// Idents of the records at the positions must differ; `what` names the records.
        template <typename Rec>
        void check_distinct(const std::vector<Rec>& recs, const std::vector<int>& positions,
                            const std::string& entry, const char* what, const std::string& source) {
            // Indexes recs without a range test, so check_positions must have accepted the same
            // positions first. Listing one position twice also fails here, because it repeats the
            // ident.
            std::set<int> seen;
            for (int pos : positions) {
                if (!seen.insert(recs[pos].ident).second) {
                    raise<ValueError>("WireSchema: \"%s\": %s: two %s with ident %d", source, entry,
                                      what, recs[pos].ident);
                }
            }
        }

        void check_ident(int ident, int lo, int hi, const std::string& entry,
                         const std::string& source) {
            if (ident < lo || ident > hi) {
                raise<ValueError>("WireSchema: \"%s\": %s.ident: %d outside [%d, %d]", source,
                                  entry, ident, lo, hi);
            }
        }

    } // namespace

    // Throws ValueError at the first broken rule and changes nothing. Within each loop the range
    // check on positions precedes the distinctness check that relies on it.
    void validate(const StoreDB& db, const std::string& source) {
        for (size_t ind = 0; ind < db.detectors.size(); ++ind) {
            const std::string entry = String::format("detectors[%d]", ind);
            check_positions(db.detectors[ind].anodes, db.anodes.size(), entry + ".anodes", "anodes",
                            source);
        }
        for (size_t ind = 0; ind < db.anodes.size(); ++ind) {
            const std::string entry = String::format("anodes[%d]", ind);
            check_ident(db.anodes[ind].ident, 0, WirePlaneId::kMaxAnode, entry, source);
            check_positions(db.anodes[ind].faces, db.faces.size(), entry + ".faces", "faces",
                            source);
            // Distinctness holds within one parent only: two anodes may each have a face with
            // ident 0.
            check_distinct(db.faces, db.anodes[ind].faces, entry + ".faces", "faces", source);
        }
        for (size_t ind = 0; ind < db.faces.size(); ++ind) {
            const std::string entry = String::format("faces[%d]", ind);
            // Together with the distinctness check above, this range limits an anode to two faces.
            check_ident(db.faces[ind].ident, 0, 1, entry, source);
            check_positions(db.faces[ind].planes, db.planes.size(), entry + ".planes", "planes",
                            source);
            check_distinct(db.planes, db.faces[ind].planes, entry + ".planes", "planes", source);
        }
        for (size_t ind = 0; ind < db.planes.size(); ++ind) {
            const std::string entry = String::format("planes[%d]", ind);
            // In the same way, idents 0 to 2 limit a face to three planes.
            check_ident(db.planes[ind].ident, 0, 2, entry, source);
            check_positions(db.planes[ind].wires, db.wires.size(), entry + ".wires", "wires",
                            source);
        }
        for (size_t ind = 0; ind < db.wires.size(); ++ind) {
            const Wire& wire = db.wires[ind];
            if (wire.segment < 0) {
                raise<ValueError>("WireSchema: \"%s\": wires[%d]: negative segment %d", source, ind,
                                  wire.segment);
            }
            for (int axis = 0; axis < 3; ++axis) {
                // Reader already refuses such numbers, but validate can also be given a StoreDB
                // that was filled without it.
                if (!std::isfinite(wire.tail[axis]) || !std::isfinite(wire.head[axis])) {
                    raise<ValueError>("WireSchema: \"%s\": wires[%d]: coordinate not finite",
                                      source, ind);
                }
            }
        }
    }

    Store parse(const Configuration& json, const std::string& source) {
        const Reader rd(source);
        // Format and version are settled before any record is read, so a different kind of
        // document is reported as such and not as a missing list.
        const Configuration& format = rd.member(json, "top level", "format");
        if (!format.isString() || format.asString() != kFormat) {
            rd.fail("format", String::format("expected \"%s\", got %s", kFormat, shown(format)));
        }
        const int version = rd.integer(rd.member(json, "top level", "version"), "version");
        if (version != kVersion) {
            rd.fail("version", String::format("unsupported version %d (this reader knows %d)",
                                              version, kVersion));
        }
        auto db = std::make_shared<StoreDB>();
        db->detectors = records<Detector, &Detector::anodes>(rd, json, "detectors", "anodes");
        db->anodes = records<Anode, &Anode::faces>(rd, json, "anodes", "faces");
        db->faces = records<Face, &Face::planes>(rd, json, "faces", "planes");
        db->planes = records<Plane, &Plane::wires>(rd, json, "planes", "wires");
        db->wires = wire_rows(rd, json);
        // Runs after all five lists are filled, because positions point into lists that are read
        // later than their parents.
        validate(*db, source);
        return Store(db);
    }

    // The source is only a label for error messages; nothing is opened under that name.
    Store parse_text(const std::string& text, const std::string& source) {
        Configuration json;
        std::string errs;
        if (!Persist::parse_json(text, json, errs, 64)) {
            raise<ValueError>("WireSchema: \"%s\": not JSON: %s", source, errs);
        }
        return parse(json, source);
    }

    // The file name doubles as the source label in errors.
    Store load(const std::string& filename) { return parse(Persist::load(filename), filename); }

    Store::Store() : m_db(std::make_shared<StoreDB>()) {}
    // A null pointer is replaced by an empty database, the same state the default constructor
    // gives.
    Store::Store(std::shared_ptr<const StoreDB> db)
        : m_db(db ? std::move(db) : std::make_shared<StoreDB>()) {}

    // Searches by ident, unlike the queries below, which follow positions. The first match in list
    // order is returned, and an unknown ident raises ValueError.
    const Anode& Store::anode(int ident) const {
        for (const auto& one : anodes()) {
            if (one.ident == ident) return one;
        }
        raise<ValueError>("WireSchema: no anode with ident %d", ident);
    }

    // Returns copies in the order the anode lists them. The positions mean something only in the
    // store the anode came from; at() throws if one lies outside this store's list.
    std::vector<Face> Store::faces(const Anode& anode) const {
        std::vector<Face> ret;
        for (int pos : anode.faces)
            ret.push_back(faces().at(pos));
        return ret;
    }

    std::vector<Plane> Store::planes(const Face& face) const {
        std::vector<Plane> ret;
        for (int pos : face.planes)
            ret.push_back(planes().at(pos));
        return ret;
    }

    std::vector<Wire> Store::wires(const Plane& plane) const {
        std::vector<Wire> ret;
        ret.reserve(plane.wires.size());
        for (int pos : plane.wires)
            ret.push_back(wires().at(pos));
        return ret;
    }

    // Extends the box by each wire's tail-to-head ray; a plane without wires returns the box as
    // default-constructed.
    BoundingBox Store::bounding_box(const Plane& plane) const {
        BoundingBox ret;
        for (int pos : plane.wires) {
            const Wire& wire = wires().at(pos);
            ret(Ray(wire.tail, wire.head));
        }
        return ret;
    }

    BoundingBox Store::bounding_box(const Face& face) const {
        BoundingBox ret;
        for (int pos : face.planes) {
            // Goes from face to plane to wire by position and extends one box with the wires
            // themselves, so a plane without wires adds nothing.
            for (int wpos : planes().at(pos).wires) {
                const Wire& wire = wires().at(wpos);
                ret(Ray(wire.tail, wire.head));
            }
        }
        return ret;
    }

} // namespace Veltrane::WireSchema
