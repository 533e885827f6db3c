// AnodePlane: an anode's faces, planes, channels and wires built from a wire schema.
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IWireSchema.h"
#include "VeltraneUtil/BoundingBox.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Pimpos.h"
#include "VeltraneUtil/RayGrid.h"
#include "VeltraneUtil/Units.h"
#include "VeltraneUtil/WireSchema.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace Veltrane::SigProc {

    namespace {

        // An immutable copy of a schema wire's values, so it holds no reference into the store.
        // The index is the wire's position in its plane, and the ray runs from tail to head.
        class Wire : public IWire {
          public:
            Wire(const WireSchema::Wire& wire, WirePlaneId wpid, int index)
                : m_ident(wire.ident), m_channel(wire.channel), m_segment(wire.segment),
                  m_index(index), m_wpid(wpid), m_ray(wire.tail, wire.head) {}
            int ident() const override { return m_ident; }
            WirePlaneId planeid() const override { return m_wpid; }
            int index() const override { return m_index; }
            int channel() const override { return m_channel; }
            int segment() const override { return m_segment; }
            Ray ray() const override { return m_ray; }

          private:
            int m_ident, m_channel, m_segment, m_index;
            WirePlaneId m_wpid;
            Ray m_ray;
        };

        // A channel with its wires in segment order, as make_channels sorted them. The index is
        // its position among all the anode's channels in ascending identifier order, not its
        // position within a plane.
        class Channel : public IChannel {
          public:
            Channel(int ident, int index, IWire::vector wires)
                : m_ident(ident), m_index(index), m_wires(std::move(wires)) {}
            int ident() const override { return m_ident; }
            int index() const override { return m_index; }
            const IWire::vector& wires() const override { return m_wires; }

          private:
            int m_ident, m_index;
            IWire::vector m_wires;
        };

        // A plane is completed in two stages. Its channel list is empty until set_channels is
        // called, because a channel may join wires of several planes and faces and can only be
        // built once all of them exist.
        class WirePlane : public IWirePlane {
          public:
            WirePlane(int ident, WirePlaneId wpid, IWire::vector wires, Pimpos pimpos)
                : m_ident(ident), m_wpid(wpid), m_wires(std::move(wires)),
                  m_pimpos(std::move(pimpos)) {}
            int ident() const override { return m_ident; }
            WirePlaneId planeid() const override { return m_wpid; }
            const IWire::vector& wires() const override { return m_wires; }
            const IChannel::vector& channels() const override { return m_channels; }
            // Points at a member, so it is valid only as long as the plane itself.
            const Pimpos* pimpos() const override { return &m_pimpos; }
            // Replaces the whole list. It exists only on the concrete class, which is why
            // make_face also keeps the planes by that type.
            void set_channels(IChannel::vector chans) { m_channels = std::move(chans); }

          private:
            int m_ident;
            WirePlaneId m_wpid;
            IWire::vector m_wires;
            IChannel::vector m_channels;
            Pimpos m_pimpos;
        };

        // One side of the anode. Its ident and its which are the same number, the schema's face
        // ident, which is also its position in the anode's face list.
        class AnodeFace : public IAnodeFace {
          public:
            AnodeFace(int which, int anode, IWirePlane::vector planes, RayGrid::Coordinates coords,
                      BoundingBox sensitive)
                : m_which(which), m_anode(anode), m_planes(std::move(planes)),
                  m_coords(std::move(coords)), m_sensitive(sensitive) {}
            int ident() const override { return m_which; }
            int which() const override { return m_which; }
            int anode() const override { return m_anode; }
            const IWirePlane::vector& planes() const override { return m_planes; }
            const RayGrid::Coordinates& raygrid() const override { return m_coords; }
            const BoundingBox& sensitive() const override { return m_sensitive; }

          private:
            int m_which, m_anode;
            IWirePlane::vector m_planes;
            // Layers 0 and 1 are the bounds of the active area, so plane i of the face is layer i
            // + 2.
            RayGrid::Coordinates m_coords;
            BoundingBox m_sensitive;
        };

        /// The x positions of one face's configuration.
        struct FaceConfig {
            // Only the anode and cathode decide the drift direction; the response position is
            // where the sensitive volume begins.
            double anode{0}, response{0}, cathode{0};
        };

        // A missing member reads as null and is refused here like any other non-number. The path,
        // such as "faces[1].anode", tells the user which value is meant.
        double number(const Configuration& val, const std::string& path) {
            if (!val.isNumeric() || !std::isfinite(val.asDouble())) {
                raise<ValueError>("AnodePlane: \"%s\" must be a finite number, got %s", path,
                                  dump_json(val));
            }
            return val.asDouble();
        }

        /// A plane's geometry fitted to its wires: wire i centred at a + i x pitch along the
        /// pitch direction.
        struct PlaneFit {
            // Both are unit vectors perpendicular to the drift, and pitchdir is drift x wire. The
            // offset is the position of wire 0 along pitchdir, measured from the coordinate
            // origin.
            Vector wire, pitchdir;
            double offset{0}, pitch{0};
        };

        // Indexed by a schema plane's ident: 0 is u, 1 is v and 2 is w.
        const char* kLayerName[] = {"u", "v", "w"};

        /// Fit a plane's wires, in index order, and check that they are parallel and evenly
        /// spaced: every end point within 1% of a pitch of its wire's line.
        PlaneFit fit_plane(const IWire::vector& wires, const Vector& drift,
                           const std::string& what) {
            const int nwires = static_cast<int>(wires.size());
            // With a single wire the denominator of the slope below would be 1 x 0 - 0 x 0 = 0.
            if (nwires < 2) {
                raise<ValueError>("AnodePlane: %s has %d wires, at least 2 are needed", what,
                                  nwires);
            }
            // The longest wire gives the direction: its end points are the best measured.
            Vector longest;
            // The direction keeps the sense of the longest wire's ray, and this sense decides
            // which way the pitch counts as increasing. Swapping that wire's ends flips pitchdir,
            // so wires that were in order would then be refused.
            for (const auto& wire : wires) {
                const Vector dir = ray_vector(wire->ray());
                if (dir.magnitude() > longest.magnitude()) longest = dir;
            }
            PlaneFit fit;
            // Takes out the component along the drift, which must be a unit vector for this
            // projection to hold, and scales the rest to length 1.
            fit.wire = (longest - drift * drift.dot(longest)).norm();
            fit.pitchdir = drift.cross(fit.wire);
            // The cross product of two perpendicular unit vectors has length 1. If the wires
            // follow the drift, nothing is left to normalise and the length is zero or not a
            // number; the negated comparison catches both.
            if (!(fit.pitchdir.magnitude() > 0.5)) {
                raise<ValueError>("AnodePlane: %s: the wires run along the drift direction", what);
            }
            // Sums for a least-squares line of position against wire index. Centres at 5, 8 and 11
            // give si = 3, sl = 24, sii = 5 and sil = 30, so the pitch is (90 - 72) / (15 - 9) = 3
            // and the offset (24 - 9) / 3 = 5.
            double si = 0, sl = 0, sii = 0, sil = 0;
            for (int ind = 0; ind < nwires; ++ind) {
                const double loc = fit.pitchdir.dot(wires[ind]->center());
                si += ind;
                sl += loc;
                sii += double(ind) * ind;
                sil += ind * loc;
            }
            const double n = nwires;
            fit.pitch = (n * sil - si * sl) / (n * sii - si * si);
            fit.offset = (sl - fit.pitch * si) / n;
            // A negative slope means the schema lists the wires against pitchdir. Written as a
            // negation, the test also refuses a pitch that is not a number.
            if (!(fit.pitch > 0)) {
                raise<ValueError>("AnodePlane: %s: wires are not in increasing pitch order", what);
            }
            const double tol = 0.01 * fit.pitch;
            // Both end points are tested, not the centre, so a wire that is tilted about its right
            // place fails too. With a pitch of 3 the tolerance is 0.03, and ends at +0.05 and
            // -0.05 are refused although the centre fits.
            for (int ind = 0; ind < nwires; ++ind) {
                const Ray ray = wires[ind]->ray();
                const double want = fit.offset + ind * fit.pitch;
                const double off = std::max(std::abs(fit.pitchdir.dot(ray.first) - want),
                                            std::abs(fit.pitchdir.dot(ray.second) - want));
                if (!(off <= tol)) {
                    raise<ValueError>("AnodePlane: %s: wire %d (ident %d) lies %g off its place "
                                      "in evenly spaced parallel wires of pitch %g",
                                      what, ind, wires[ind]->ident(), off, fit.pitch);
                }
            }
            return fit;
        }

    } // namespace

    /// One anode of a wire schema, with its faces placed along x by the configuration.
    class AnodePlane : public IAnodePlane, public IConfigurable {
      public:
        Configuration default_configuration() const override {
            Configuration cfg;
            cfg["ident"] = 0;
            cfg["wire_schema"] = "WireSchemaFile";
            cfg["faces"] = Json::arrayValue;
            // The list position is the face ident, so face 0 drifts towards +x and face 1 towards
            // -x, as mirror images about x = 0. The response position equals the anode's by
            // default.
            for (double sign : {1.0, -1.0}) {
                Configuration face;
                face["anode"] = sign * 94.0 * units::mm;
                face["response"] = sign * 94.0 * units::mm;
                face["cathode"] = sign * 2560.4 * units::mm;
                cfg["faces"].append(face);
            }
            return cfg;
        }

        void configure(const Configuration& cfg) override;

        int ident() const override { return m_ident; }
        // Indexed by face ident. A face left out of the configuration is a null entry, so callers
        // must check before using one.
        const IAnodeFace::vector& faces() const override { return m_faces; }
        // The identifiers come out ascending, since m_channels is sorted that way.
        std::vector<int> channels() const override {
            std::vector<int> ret;
            ret.reserve(m_channels.size());
            for (const auto& ch : m_channels)
                ret.push_back(ch->ident());
            return ret;
        }
        // An unknown identifier gives a null pointer, not an exception.
        IChannel::pointer channel(int chid) const override {
            auto it = m_chindex.find(chid);
            return it == m_chindex.end() ? nullptr : m_channels[it->second];
        }
        // Grouped by face in the schema's order, then by plane ident, then in index order within
        // the plane.
        IWire::vector wires() const override { return m_wires; }

      private:
        int m_ident{0};
        IAnodeFace::vector m_faces;
        IChannel::vector m_channels;
        // Maps a channel identifier to its position in m_channels, so the two must be replaced
        // together.
        std::unordered_map<int, size_t> m_chindex;
        IWire::vector m_wires;
    };

    namespace {

        FaceConfig face_config(const Configuration& jface, const std::string& path) {
            if (!jface.isObject()) {
                raise<ValueError>("AnodePlane: \"%s\" must be an object of \"anode\", "
                                  "\"response\" and \"cathode\" x positions, got %s",
                                  path, dump_json(jface));
            }
            FaceConfig fc;
            fc.anode = number(jface["anode"], path + ".anode");
            fc.response = number(jface["response"], path + ".response");
            fc.cathode = number(jface["cathode"], path + ".cathode");
            // With equal positions there would be no drift direction to derive in make_face.
            if (fc.cathode == fc.anode) {
                raise<ValueError>("AnodePlane: %s: cathode and anode both at x = %g", path,
                                  fc.anode);
            }
            return fc;
        }

        /// One wire plane of a face, its pitch ray appended to pitch_rays.
        std::shared_ptr<WirePlane> make_plane(const WireSchema::Store& store,
                                              const WireSchema::Plane& splane, int which, int ident,
                                              const Vector& drift, std::vector<Ray>& pitch_rays) {
            // The layer is a bit, not a number: plane idents 0, 1 and 2 become 1, 2 and 4.
            const WirePlaneId wpid(static_cast<WirePlaneLayer_t>(1 << splane.ident), which, ident);
            IWire::vector wires;
            wires.reserve(splane.wires.size());
            const auto& swires = store.wires();
            // The plane lists positions in the store's common wire table. Its list order becomes
            // the wire index, which fit_plane then requires to follow the pitch.
            for (size_t ind = 0; ind < splane.wires.size(); ++ind) {
                wires.push_back(std::make_shared<Wire>(swires[splane.wires[ind]], wpid, int(ind)));
            }
            const std::string what = String::format("plane %s of face %d of anode %d",
                                                    kLayerName[splane.ident], which, ident);
            // The fit refuses a plane with fewer than two wires, so it has to come before front()
            // is used below.
            const PlaneFit fit = fit_plane(wires, drift, what);
            const Point center0 = wires.front()->center();
            // Moves the centre of wire 0 along the pitch direction onto its fitted place and
            // leaves its other coordinates alone. If that centre sits at 5.01 and the offset is 5,
            // the shift is -0.01.
            const Point origin = center0 + fit.pitchdir * (fit.offset - fit.pitchdir.dot(center0));
            Pimpos pimpos(int(wires.size()), fit.pitch, drift, fit.wire, origin);
            // The ray spans half a pitch to either side of wire 0, so that strips are centred on
            // wires. With offset 5 and pitch 3, strip 0 runs from 3.5 to 6.5 and strip 1 from 6.5
            // to 9.5, around wire 1 at 8.
            pitch_rays.emplace_back(origin - 0.5 * fit.pitch * fit.pitchdir,
                                    origin + 0.5 * fit.pitch * fit.pitchdir);
            // The wires are moved away here, so their count and first centre had to be read above.
            return std::make_shared<WirePlane>(splane.ident, wpid, std::move(wires),
                                               std::move(pimpos));
        }

        /// One face with its planes, their wires appended to allwires and the planes to
        /// allplanes.
        IAnodeFace::pointer make_face(const WireSchema::Store& store, const WireSchema::Face& sface,
                                      int ident, const FaceConfig& fc, IWire::vector& allwires,
                                      std::vector<std::shared_ptr<WirePlane>>& allplanes) {
            const int which = sface.ident;
            // A unit vector from the anode towards the cathode.
            const Vector drift(fc.cathode > fc.anode ? 1.0 : -1.0, 0.0, 0.0);
            auto splanes = store.planes(sface);
            // The order set here carries over to the planes, their pitch rays and the strip
            // counts. It also puts the plane with the highest ident last, where the collection
            // plane is looked up below.
            std::sort(splanes.begin(), splanes.end(),
                      [](const auto& a, const auto& b) { return a.ident < b.ident; });
            IWirePlane::vector planes;
            std::vector<Ray> pitch_rays;
            const BoundingBox wirebox = store.bounding_box(sface);
            // A face that has wires also has a plane, so this check protects the use of
            // pitch_rays.back() further down.
            if (wirebox.empty()) {
                raise<ValueError>("AnodePlane: face %d of anode %d has no wires", which, ident);
            }
            const Ray& wb = wirebox.bounds();
            for (const auto& splane : splanes) {
                auto plane = make_plane(store, splane, which, ident, drift, pitch_rays);
                const auto& wires = plane->wires();
                allwires.insert(allwires.end(), wires.begin(), wires.end());
                // The same plane goes into two lists: planes gives the face its interface
                // pointers, while allplanes keeps the concrete type so that make_channels can add
                // the channels later.
                planes.push_back(plane);
                allplanes.push_back(plane);
            }
            // Layers 0 and 1 bound the active area: one pitch in y and one in z spanning it,
            // in the collection plane.
            const double xw = pitch_rays.back().first.x();
            // The y ray runs at the middle z and the z ray at the middle y, so the two cross at
            // the centre of the wires' bounding box.
            const double ymid = 0.5 * (wb.first.y() + wb.second.y());
            const double zmid = 0.5 * (wb.first.z() + wb.second.z());
            std::vector<Ray> rays{
                Ray(Point(xw, wb.first.y(), zmid), Point(xw, wb.second.y(), zmid)),
                Ray(Point(xw, ymid, wb.first.z()), Point(xw, ymid, wb.second.z()))};
            rays.insert(rays.end(), pitch_rays.begin(), pitch_rays.end());
            // One entry per ray, in the same order. The two bounding layers are single strips, so
            // planes of 800, 800 and 960 wires give {1, 1, 800, 800, 960}.
            std::vector<int> nstrips{1, 1};
            for (const auto& plane : planes)
                nstrips.push_back(int(plane->wires().size()));
            // The box starts at one corner and is extended to the opposite one, so it does not
            // matter which x is larger. The stretch from anode to response lies outside it, while
            // y and z span all the face's wires.
            BoundingBox sensitive(Point(fc.response, wb.first.y(), wb.first.z()));
            sensitive(Point(fc.cathode, wb.second.y(), wb.second.z()));
            return std::make_shared<AnodeFace>(which, ident, std::move(planes),
                                               RayGrid::Coordinates(rays, nstrips), sensitive);
        }

        /// Channels: every segment of a channel, over all faces, in segment order, in
        /// ascending identifier order; each plane gets the channels of its wires.
        void make_channels(const IWire::vector& allwires,
                           const std::vector<std::shared_ptr<WirePlane>>& allplanes,
                           IChannel::vector& channels, std::unordered_map<int, size_t>& chindex) {
            // Grouping over the whole anode brings together the segments of a channel whose wires
            // lie on different faces.
            std::unordered_map<int, IWire::vector> bychan;
            for (const auto& wire : allwires)
                bychan[wire->channel()].push_back(wire);
            std::vector<int> chids;
            chids.reserve(bychan.size());
            for (const auto& [chid, wires] : bychan)
                chids.push_back(chid);
            // The map yields its keys in no defined order, so sorting is what makes the channel
            // indices reproducible.
            std::sort(chids.begin(), chids.end());
            channels.reserve(chids.size());
            for (size_t ind = 0; ind < chids.size(); ++ind) {
                auto& wires = bychan[chids[ind]];
                // The wires arrived in face and plane order, which need not be the order of their
                // segments along the channel.
                std::sort(wires.begin(), wires.end(), IWireCompareSegment());
                channels.push_back(
                    std::make_shared<Channel>(chids[ind], int(ind), std::move(wires)));
                chindex[chids[ind]] = ind;
            }
            // Runs only once all channels exist, since a plane refers to the finished, shared
            // channel objects. A channel with wires in two planes is listed in both.
            for (const auto& plane : allplanes) {
                IChannel::vector chans;
                std::unordered_map<int, bool> seen;
                for (const auto& wire : plane->wires()) {
                    // The insertion succeeds only at the first wire of a channel, so a plane's
                    // channels are distinct and follow the order of their first wires. Wires on
                    // channels 5, 6, 5 give the list 5, 6.
                    if (seen.emplace(wire->channel(), true).second) {
                        chans.push_back(channels[chindex[wire->channel()]]);
                    }
                }
                plane->set_channels(std::move(chans));
            }
        }

    } // namespace

    // Everything is built in local variables and moved into the members at the end. If a check or
    // the geometry throws, the object keeps its previous state.
    void AnodePlane::configure(const Configuration& cfg) {
        const Configuration jident = branch(cfg, "ident");
        if (!jident.isInt()) {
            raise<ValueError>("AnodePlane: \"ident\" must be an integer, got %s",
                              dump_json(jident));
        }
        const int ident = jident.asInt();
        const std::string tn = get<std::string>(cfg, "wire_schema", "WireSchemaFile");
        // The local pointer keeps the schema alive while store refers into it. Nothing built below
        // keeps such a reference, so the pointer can be dropped on return.
        const auto schema = Factory::find_tn<IWireSchema>(tn);
        const WireSchema::Store& store = schema->store();
        const WireSchema::Anode& sanode = store.anode(ident);
        const Configuration jfaces = branch(cfg, "faces");
        // A missing or null list is accepted and reads as leaving out each face, which gives an
        // anode without wires or channels.
        if (!jfaces.isNull() && !jfaces.isArray()) {
            raise<ValueError>("AnodePlane: \"faces\" must be a list");
        }

        IAnodeFace::vector faces;
        IWire::vector allwires;
        std::vector<std::shared_ptr<WirePlane>> allplanes;
        for (const auto& sface : store.faces(sanode)) {
            const int which = sface.ident;
            // Faces are matched by ident, not by the order in which the store returns them. An
            // ident beyond the end of the list reads as null, just as an explicit null does.
            const Configuration jface = jfaces.isArray() && Json::ArrayIndex(which) < jfaces.size()
                                            ? jfaces[which]
                                            : Configuration();
            // Done before the null check, so that a left-out face still gets its null slot. With
            // the list [null, {...}] face 1 stays at position 1. The list is only ever enlarged,
            // as the store may return a lower ident after a higher one.
            if (faces.size() <= size_t(which)) faces.resize(which + 1);
            if (jface.isNull()) continue; // a face left out of the configuration
            const FaceConfig fc = face_config(jface, String::format("faces[%d]", which));
            faces[which] = make_face(store, sface, ident, fc, allwires, allplanes);
        }

        IChannel::vector channels;
        std::unordered_map<int, size_t> chindex;
        // Has to follow the loop over the faces, as a channel may have segments on more than one
        // of them.
        make_channels(allwires, allplanes, channels, chindex);

        // No check follows from here on, so the members change together and describe the same
        // anode.
        m_ident = ident;
        m_faces = std::move(faces);
        m_channels = std::move(channels);
        m_chindex = std::move(chindex);
        m_wires = std::move(allwires);
    }

} // namespace Veltrane::SigProc

// Registers the class under both interfaces, so the factory can return it either as an anode or as
// an object to configure.
VELTRANE_FACTORY(AnodePlane, Veltrane::SigProc::AnodePlane, Veltrane::IAnodePlane,
                 Veltrane::IConfigurable)
