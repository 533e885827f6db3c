/*
 * Stands in for a real anode face where a test needs only chosen wires, channels and planes. Both
 * classes hand back what they were given without checking that it agrees. Several accessors return
 * references into the object, so it must outlive their use.
 */
#pragma once

#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneUtil/BoundingBox.h"
#include "VeltraneUtil/RayGrid.h"

#include <memory>

namespace PlaneTest {

    using namespace Veltrane;

    /// A wire plane made by hand: an id and wires, channels of its own choosing.
    class HandPlane : public IWirePlane {
      public:
        HandPlane(WirePlaneId wpid, IWire::vector wires, IChannel::vector chans = {})
            : m_wpid(wpid), m_wires(std::move(wires)), m_chans(std::move(chans)) {}
        int ident() const override { return m_wpid.index(); }
        WirePlaneId planeid() const override { return m_wpid; }
        const IWire::vector& wires() const override { return m_wires; }
        const IChannel::vector& channels() const override { return m_chans; }
        // Code that dereferences this result cannot be tested with this plane.
        const Pimpos* pimpos() const override { return nullptr; }

      private:
        WirePlaneId m_wpid;
        IWire::vector m_wires;
        IChannel::vector m_chans;
    };

    /// A face made by hand: planes and a sensitive box, a unit ray grid.
    class HandFace : public IAnodeFace {
      public:
        explicit HandFace(IWirePlane::vector planes, BoundingBox box = BoundingBox())
            : m_planes(std::move(planes)), m_box(box) {}
        // Fixed at 0, as are which() and anode(), so several hand-made faces cannot be told apart
        // by these numbers.
        int ident() const override { return 0; }
        int which() const override { return 0; }
        int anode() const override { return 0; }
        const IWirePlane::vector& planes() const override { return m_planes; }
        const RayGrid::Coordinates& raygrid() const override { return m_coords; }
        const BoundingBox& sensitive() const override { return m_box; }

      private:
        IWirePlane::vector m_planes;
        BoundingBox m_box;
        // Two rays of length 1, along y and z; the grid stays the same whatever planes or box are
        // passed in.
        RayGrid::Coordinates m_coords{
            {Ray(Point(0, 0, 0), Point(0, 1, 0)), Ray(Point(0, 0, 0), Point(0, 0, 1))}};
    };

} // namespace PlaneTest
