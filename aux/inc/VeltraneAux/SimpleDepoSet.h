#pragma once

#include "VeltraneIface/IDepoSet.h"

namespace Veltrane::Aux {

    /// A set of depositions in a shared vector of its own.
    class SimpleDepoSet : public IDepoSet {
      public:
        /// Copies the pointers into a new shared vector.
        SimpleDepoSet(int ident, const IDepo::vector& depos);
        virtual ~SimpleDepoSet();

        int ident() const override { return m_ident; }
        IDepo::shared_vector depos() const override { return m_depos; }

      private:
        int m_ident;
        IDepo::shared_vector m_depos;
    };

} // namespace Veltrane::Aux
