#pragma once

#include "TestHelpers.h"

#include "VeltraneAux/SimpleBlob.h"
#include "VeltraneAux/SimpleSlice.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/BoundingBox.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Pimpos.h"
#include "VeltraneUtil/RayGrid.h"
#include "VeltraneUtil/Testing.h"

#include <memory>
#include <string>

/// The one-face toy detector through the stand-in plug-ins, and blobs on its ray grid.
namespace ToyFace {

    using namespace Veltrane;
    using namespace Veltrane::Aux;

    /// The configured instance of a plug-in class.
    template <class T>
    std::shared_ptr<T> configured(const std::string& cls, const std::string& inst,
                                  const Configuration& cfg) {
        Veltrane::Testing::load_plugins({"VeltraneGen", "VeltraneSigProc"});
        auto cfgable = Factory::lookup<IConfigurable>(cls, inst);
        Configuration full = cfgable->default_configuration();
        for (const auto& key : cfg.getMemberNames())
            full[key] = cfg[key];
        cfgable->configure(full);
        return Factory::find<T>(cls, inst);
    }

    /// The anode of the small toy detector.
    inline IAnodePlane::pointer anode() {
        static const IAnodePlane::pointer one = Veltrane::Testing::anodes("toy-small").at(0);
        return one;
    }

    inline IAnodeFace::pointer face() { return anode()->faces().at(0); }

    /// A blob of the bounding layers and of the wires [i - half, i + half + 1) of each wire
    /// layer around the point.
    inline RayGrid::Blob blob_around(const IAnodeFace::pointer& face, const Point& pt, int half) {
        const auto& coords = face->raygrid();
        RayGrid::Blob blob;
        blob.add(coords, RayGrid::Strip{0, {0, 1}});
        blob.add(coords, RayGrid::Strip{1, {0, 1}});
        for (int layer = 2; layer < coords.nlayers(); ++layer) {
            const int mid = coords.pitch_index(coords.pitch_location(pt, layer), layer);
            blob.add(coords, RayGrid::Strip{layer, {mid - half, mid + half + 1}});
        }
        return blob;
    }

    /// The middle of the face's sensitive box.
    inline Point middle(const IAnodeFace::pointer& face) {
        const Ray& box = face->sensitive().bounds();
        return 0.5 * (box.first + box.second);
    }

    inline IBlob::pointer make_blob(int ident, float value, const RayGrid::Blob& shape,
                                    ISlice::pointer slice, IAnodeFace::pointer face) {
        return std::make_shared<SimpleBlob>(ident, value, 0.1f * value, shape, slice, face);
    }

} // namespace ToyFace
