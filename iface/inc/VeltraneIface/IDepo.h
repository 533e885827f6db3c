#pragma once

#include "VeltraneIface/Interface.h"
#include "VeltraneIface/Point.h"

namespace Veltrane {

    /// An ionisation deposition: a point charge at a time and place, optionally derived
    /// from an earlier deposition.
    class IDepo : public IData<IDepo> {
      public:
        virtual ~IDepo();
        /// Where the charge is.
        virtual const Point& pos() const = 0;
        /// When the charge is there.
        virtual double time() const = 0;
        /// The amount of charge.
        virtual double charge() const = 0;
        /// The energy deposited.
        virtual double energy() const = 0;
        /// Identifier of the track that made the deposition.
        virtual int id() const = 0;
        /// Particle code of that track.
        virtual int pdg() const = 0;
        /// The deposition this one was derived from, or null.
        virtual pointer prior() const = 0;
        /// Gaussian extent along the drift direction.
        virtual double extent_long() const { return 0.0; }
        /// Gaussian extent transverse to the drift direction.
        virtual double extent_tran() const { return 0.0; }
    };

} // namespace Veltrane
