// veltrane-aux detector: list the detectors of the detector table, or describe one: its
// anodes, faces, wire planes and sensitive volumes, as the geometry code builds them.
#include "Commands.h"

#include "VeltraneAux/Testing.h"
#include "VeltraneUtil/BoundingBox.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Pimpos.h"
#include "VeltraneUtil/Testing.h"
#include "VeltraneUtil/Units.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

using namespace Veltrane;

namespace {

    // An empty name selects the list of detectors; a set one selects the description of that
    // detector.
    struct Options {
        std::string name;
        bool json{false};
    };

    // Indexed by a plane's index, so the order here must follow indices 0, 1 and 2.
    const char* kLayer[] = {"u", "v", "w"};

    Configuration point(const Point& pt) {
        Configuration ret = Json::arrayValue;
        for (int i = 0; i < 3; ++i)
            ret.append(pt[i]);
        return ret;
    }

    /// The rotation of a plane's wires from the y axis about its drift direction, in degrees.
    double wire_angle(const Pimpos& pimpos) {
        // Pimpos axis 1 is the wire direction and axis 0 the drift direction. The cross product
        // projected on the drift axis acts as a signed sine and the dot product as the cosine, so
        // atan2 keeps the sense of rotation: a wire along y gives 0, and with drift along +x a
        // wire along +z gives 90.
        const Vector& wire = pimpos.axis(1);
        const Vector yhat(0, 1, 0);
        return std::atan2(yhat.cross(wire).dot(pimpos.axis(0)), yhat.dot(wire)) / units::degree;
    }

    Configuration describe_plane(const IWirePlane& plane) {
        Configuration ret;
        const Pimpos* pimpos = plane.pimpos();
        ret["plane"] = kLayer[plane.planeid().index()];
        ret["wires"] = Json::UInt64(plane.wires().size());
        ret["channels"] = Json::UInt64(plane.channels().size());
        ret["pitch"] = pimpos->pitch() / units::mm;
        ret["angle"] = wire_angle(*pimpos);
        ret["x"] = pimpos->origin().x() / units::mm;
        // The map hands segments back in ascending order, which the padding below depends on.
        std::map<int, int> segs;
        for (const auto& wire : plane.wires())
            ++segs[wire->segment()];
        ret["segments"] = Json::arrayValue; // wire count by segment number
        for (const auto& [seg, count] : segs) {
            // Fills skipped segment numbers with 0 so that the array index equals the segment
            // number: 5 wires in segment 0 and 3 in segment 2 give [5, 0, 3].
            while (int(ret["segments"].size()) < seg)
                ret["segments"].append(0);
            ret["segments"].append(count);
        }
        return ret;
    }

    // Builds the nested description that both output forms use. print() reads these keys by name,
    // and a key it does not find reads as null, which shows as 0 or empty text without an error,
    // so the two must change together.
    Configuration describe(const std::string& name) {
        Configuration ret;
        ret["detector"] = name;
        ret["anodes"] = Json::arrayValue;
        for (const auto& anode : Testing::anodes(name)) {
            Configuration janode;
            janode["ident"] = anode->ident();
            janode["channels"] = Json::UInt64(anode->channels().size());
            janode["faces"] = Json::arrayValue;
            for (const auto& face : anode->faces()) {
                // Null faces are skipped, so a face is known by its "face" number and not by its
                // position in the array.
                if (!face) continue;
                Configuration jface;
                jface["face"] = face->which();
                jface["sensitive"] = Json::arrayValue;
                // The two corners go in as bounds().first, then second, the order box_text() takes
                // as the lower and upper end of each range.
                jface["sensitive"].append(point(face->sensitive().bounds().first));
                jface["sensitive"].append(point(face->sensitive().bounds().second));
                jface["planes"] = Json::arrayValue;
                for (const auto& plane : face->planes())
                    jface["planes"].append(describe_plane(*plane));
                janode["faces"].append(jface);
            }
            ret["anodes"].append(janode);
        }
        return ret;
    }

    // Accepts the forms the table's entry can take: a list of "a" and "b" gives "a, b", a single
    // string is returned unchanged, and anything else, null included, gives "(none)".
    std::string fields_text(const Configuration& fields) {
        if (fields.isArray()) {
            std::string ret;
            for (const auto& one : fields)
                ret += (ret.empty() ? "" : ", ") + one.asString();
            return ret;
        }
        return fields.isString() ? fields.asString() : "(none)";
    }

    // Pairs coordinate i of both corners into one range per axis, such as "x [-10.0, 10.0]". A
    // local stream keeps the one-decimal format away from standard output.
    std::string box_text(const Configuration& box) {
        std::ostringstream os;
        os << std::fixed << std::setprecision(1);
        const char* axes = "xyz";
        for (int i = 0; i < 3; ++i) {
            os << (i ? "  " : "") << axes[i] << " [" << box[0][i].asDouble() << ", "
               << box[1][i].asDouble() << "]";
        }
        return os.str();
    }

    // Works from the JSON description and not from the geometry, so the text shows the same values
    // as --json.
    void print(const Configuration& det) {
        std::cout << "detector " << det["detector"].asString() << ": " << det["anodes"].size()
                  << " anodes (lengths in mm, angles in degrees)\n";
        for (const auto& anode : det["anodes"]) {
            std::cout << "anode " << anode["ident"].asInt() << ": " << anode["channels"].asInt()
                      << " channels\n";
            for (const auto& face : anode["faces"]) {
                std::cout << "  face " << face["face"].asInt() << ": sensitive "
                          << box_text(face["sensitive"]) << "\n";
                for (const auto& plane : face["planes"]) {
                    // The number format stays set on the stream: pitch is printed with 3 decimals,
                    // angle with 2, and x keeps the precision set for the angle.
                    std::cout << "    plane " << plane["plane"].asString() << ": "
                              << plane["wires"].asInt() << " wires, " << plane["channels"].asInt()
                              << " channels, pitch " << std::fixed << std::setprecision(3)
                              << plane["pitch"].asDouble() << ", angle " << std::setprecision(2)
                              << plane["angle"].asDouble() << ", x " << plane["x"].asDouble()
                              << ", wires by segment " << dump_json(plane["segments"]) << "\n";
                }
            }
        }
    }

    void run(const Options& opts) {
        Configuration table;
        // The name is checked against the table before describe() builds any geometry, so a
        // misspelt one ends as a usage error that lists the choices. The table is declared outside
        // because the listing below needs it too.
        App::usage_check([&] {
            table = Testing::detectors("detectors.jsonnet");
            if (!opts.name.empty() && !table.isMember(opts.name)) {
                std::string names;
                for (const auto& name : table.getMemberNames())
                    names += (names.empty() ? "" : ", ") + name;
                raise<ValueError>("unknown detector \"%s\"; the detectors are %s", opts.name,
                                  names);
            }
        });
        if (!opts.name.empty()) {
            const Configuration det = describe(opts.name);
            if (opts.json) {
                check_utf8(det, "detector description");
                std::cout << dump_json_pretty(det) << std::endl;
            }
            else {
                print(det);
            }
            return;
        }
        Configuration all = Json::arrayValue;
        for (const auto& name : table.getMemberNames()) {
            Configuration one;
            one["detector"] = name;
            // The reference is const, so asking for an absent key gives null and does not add it
            // to the table. An entry that is not an object gets null for both values, which the
            // text form shows as "(none)".
            const Configuration& entry = table[name];
            one["wires"] = entry.isObject() ? entry["wires"] : Configuration();
            one["fields"] = entry.isObject() ? entry["fields"] : Configuration();
            all.append(one);
        }
        if (opts.json) {
            check_utf8(all, "detector list");
            std::cout << dump_json_pretty(all) << std::endl;
            return;
        }
        for (const auto& one : all) {
            std::cout << one["detector"].asString() << "\n  wires: "
                      << (one["wires"].isString() ? one["wires"].asString() : "(none)")
                      << "\n  fields: " << fields_text(one["fields"]) << "\n";
        }
    }

    App::Register reg([](CLI::App& app) {
        auto opts = std::make_shared<Options>();
        auto* sub = app.add_subcommand(
            "detector", "List the detectors of the detector table (detectors.jsonnet on "
                        "VELTRANE_PATH), or describe the anodes, faces and planes of one");
        // The parser leaves this positional argument optional and does not check its value; run()
        // does, once the table is loaded.
        sub->add_option("name", opts->name, "The detector to describe");
        sub->add_flag("--json", opts->json, "Print one JSON document");
        sub->callback([opts] { run(*opts); });
    });

} // namespace
