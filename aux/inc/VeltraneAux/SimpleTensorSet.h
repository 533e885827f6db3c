/*
 * Keeps an identifier, metadata and a shared tensor vector as given at construction and hands them
 * out through the ITensorSet getters, with no setters.
 */
#pragma once

#include "VeltraneIface/ITensorSet.h"

namespace Veltrane::Aux {

    /// An identified set of tensors; the tensor vector is shared, not copied.
    class SimpleTensorSet : public ITensorSet {
      public:
        SimpleTensorSet(int ident, Configuration md, ITensor::shared_vector tv)
            : m_ident(ident), m_md(std::move(md)), m_tv(std::move(tv)) {}
        // Allocates an empty vector, so tensors() returns a non-null pointer here; the other
        // constructor stores whatever pointer it receives, null included.
        explicit SimpleTensorSet(int ident)
            : m_ident(ident), m_tv(std::make_shared<ITensor::vector>()) {}
        virtual ~SimpleTensorSet();

        int ident() const override { return m_ident; }
        Configuration metadata() const override { return m_md; }
        ITensor::shared_vector tensors() const override { return m_tv; }

      private:
        int m_ident;
        Configuration m_md;
        ITensor::shared_vector m_tv;
    };

} // namespace Veltrane::Aux
