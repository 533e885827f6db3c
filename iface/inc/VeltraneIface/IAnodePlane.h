#pragma once

#include "VeltraneIface/IAnodeFace.h"

#include <vector>

namespace Veltrane {

    /// One anode: its faces, channels and wires.
    class IAnodePlane : public IComponent<IAnodePlane> {
      public:
        virtual ~IAnodePlane();
        /// The anode number.
        virtual int ident() const = 0;
        /// The faces in face-number order; a missing face may be null.
        virtual const IAnodeFace::vector& faces() const = 0;
        /// The identifiers of every channel, in channel index order.
        virtual std::vector<int> channels() const = 0;
        /// The channel of an identifier, or null when it is not of this anode.
        virtual IChannel::pointer channel(int chid) const = 0;
        /// Every wire segment of every face.
        virtual IWire::vector wires() const = 0;

        /// The number of faces.
        virtual int nfaces() const { return static_cast<int>(faces().size()); }
        /// The face whose `ident()` is `ident`, or null.
        virtual IAnodeFace::pointer face(int ident) const {
            for (const auto& f : faces()) {
                if (f && f->ident() == ident) return f;
            }
            return nullptr;
        }
        /// The face that holds the plane `wpid` (its face and anode numbers), or null.
        virtual IAnodeFace::pointer face_of(WirePlaneId wpid) const {
            for (const auto& f : faces()) {
                if (f && f->which() == wpid.face() && f->anode() == wpid.apa()) return f;
            }
            return nullptr;
        }
        /// The plane of a channel's first segment; the invalid id for an unknown channel.
        virtual WirePlaneId resolve(int chid) const {
            auto ch = channel(chid);
            return ch ? ch->planeid() : WirePlaneId(-1);
        }
    };

} // namespace Veltrane
