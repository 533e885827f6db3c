#pragma once

#include "VeltraneIface/IDepo.h"

namespace Veltrane {

    /// A set of depositions with an identifier.
    class IDepoSet : public IData<IDepoSet> {
      public:
        virtual ~IDepoSet();
        virtual int ident() const = 0;
        /// The depositions, shared.
        virtual IDepo::shared_vector depos() const = 0;
    };

} // namespace Veltrane
