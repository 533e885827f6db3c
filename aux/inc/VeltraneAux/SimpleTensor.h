#pragma once

#include "VeltraneIface/ITensor.h"

#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

namespace Veltrane::Aux {

    /// A tensor that owns its bytes and metadata. Built, optionally completed through
    /// store() and the non-const metadata(), then published as ITensor::pointer.
    class SimpleTensor : public ITensor {
      public:
        /// Metadata-only tensor: element type void, no shape, no bytes.
        explicit SimpleTensor(const Configuration& md)
            : m_typeinfo(typeid(void)), m_sizeof(0), m_mdptr(std::make_unique<Configuration>(md)) {}

        /// Elements of type T copied from data, or zeros when data is null.
        template <typename T>
        SimpleTensor(const shape_t& shape, const T* data)
            : m_typeinfo(typeid(T)), m_sizeof(sizeof(T)), m_shape(shape) {
            fill(data);
        }
        template <typename T>
        SimpleTensor(const shape_t& shape, const T* data, const Configuration& md)
            : m_typeinfo(typeid(T)), m_sizeof(sizeof(T)), m_shape(shape),
              m_mdptr(std::make_unique<Configuration>(md)) {
            fill(data);
        }
        /// Tag of the constructor whose bytes are left unset, for a filler that writes them all.
        struct Unset {};
        /// Elements of type T not set (no pass over them): fill every byte through bytes()
        /// before publication.
        template <typename T>
        SimpleTensor(const shape_t& shape, const T*, Unset)
            : m_typeinfo(typeid(T)), m_sizeof(sizeof(T)), m_shape(shape) {
            size_t nbytes = sizeof(T);
            for (size_t extent : m_shape)
                nbytes *= extent;
            if (nbytes) {
                m_unset.reset(new std::byte[nbytes]);
                m_unset_size = nbytes;
            }
        }
        SimpleTensor() : m_typeinfo(typeid(void)), m_sizeof(0) {}
        virtual ~SimpleTensor();

        const std::type_info& element_type() const override { return m_typeinfo; }
        size_t element_size() const override { return m_sizeof; }
        shape_t shape() const override { return m_shape; }
        const std::byte* data() const override {
            if (m_unset) return m_unset.get();
            return m_store.empty() ? nullptr : m_store.data();
        }
        size_t size() const override { return m_unset ? m_unset_size : m_store.size(); }
        Configuration metadata() const override { return m_mdptr ? *m_mdptr : Configuration(); }

        /// The extents without a copy.
        const shape_t& shape_view() const { return m_shape; }
        /// The metadata without a copy; null when the tensor has none.
        const Configuration* metadata_view() const { return m_mdptr.get(); }

        /// The bytes, for filling before publication (those of an Unset tensor moved here first).
        std::vector<std::byte>& store() {
            if (m_unset) {
                m_store.assign(m_unset.get(), m_unset.get() + m_unset_size);
                m_unset.reset();
                m_unset_size = 0;
            }
            return m_store;
        }
        /// The bytes, for filling before publication, without a move; null when there are none.
        std::byte* bytes() {
            if (m_unset) return m_unset.get();
            return m_store.empty() ? nullptr : m_store.data();
        }
        /// The metadata, for filling before publication; made null if there was none.
        Configuration& metadata() {
            if (!m_mdptr) m_mdptr = std::make_unique<Configuration>();
            return *m_mdptr;
        }

      private:
        template <typename T> void fill(const T* data) {
            size_t nbytes = sizeof(T);
            for (size_t extent : m_shape)
                nbytes *= extent;
            if (data && nbytes) {
                m_store.resize(nbytes);
                std::memcpy(m_store.data(), data, nbytes);
            }
            else {
                m_store.assign(nbytes, std::byte{0});
            }
        }

        const std::type_info& m_typeinfo;
        size_t m_sizeof;
        shape_t m_shape;
        std::vector<std::byte> m_store;
        std::unique_ptr<std::byte[]> m_unset; // the bytes of an Unset tensor, when not in m_store
        size_t m_unset_size{0};
        std::unique_ptr<Configuration> m_mdptr;
    };

} // namespace Veltrane::Aux
