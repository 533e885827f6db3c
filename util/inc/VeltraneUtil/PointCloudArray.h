#pragma once

#include "VeltraneIface/Dtype.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/Exceptions.h"

#include <boost/container/small_vector.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Veltrane::PointCloud {

    /// A read-only contiguous run of elements, valid while the array it came from lives
    /// unchanged.
    template <typename T> class Span {
      public:
        Span() = default;
        Span(const T* data, size_t size) : m_data(data), m_size(size) {}
        const T* data() const { return m_data; }
        size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        const T* begin() const { return m_data; }
        const T* end() const { return m_data + m_size; }
        const T& operator[](size_t ind) const { return m_data[ind]; }
        std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

      private:
        const T* m_data{nullptr};
        size_t m_size{0};
    };

    /// A typed, shaped block of numbers with JSON metadata. The bytes are either owned
    /// or a view of bytes owned elsewhere, which must then outlive the array unless an Owner
    /// holds them (a kept view: the array and its copies keep the owner alive). Storage is
    /// row-major with the first extent major; an empty shape holds one element.
    class Array {
      public:
        /// Holds bytes that kept views keep alive, by counted references; made with new,
        /// deleted with its last reference. Thread-safe.
        class Owner {
          public:
            Owner() = default;
            Owner(const Owner&) = delete;
            Owner& operator=(const Owner&) = delete;
            virtual ~Owner() = default;
            void hold() const { m_refs.fetch_add(1, std::memory_order_relaxed); }
            void drop() const {
                if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
            }

          private:
            mutable std::atomic<size_t> m_refs{0};
        };

        /// Extents, major first; up to two are held without a heap block.
        using shape_t = boost::container::small_vector<size_t, 2>;
        using metadata_t = Configuration;

        /// An empty array: no element type, no shape, no bytes.
        Array() = default;

        /// One-dimensional array owning a copy of the values; null metadata.
        template <typename T>
        explicit Array(const std::vector<T>& values)
            : Array(reinterpret_cast<const std::byte*>(values.data()), dtype_of<T>(), sizeof(T),
                    shape_t{values.size()}, false) {}

        /// Array of the shape from typed elements, copied or (share) viewed.
        template <typename T>
        Array(const T* data, const shape_t& shape, bool share)
            : Array(reinterpret_cast<const std::byte*>(data), dtype_of<T>(), sizeof(T), shape,
                    share) {}

        /// Array from raw bytes of the element type string and size, copied or (share)
        /// viewed. A null data pointer gives zero-valued owned elements.
        Array(const std::byte* data, const std::string& dtype, size_t element_size,
              const shape_t& shape, bool share);

        /// A view of bytes held by owner, which the array and its copies keep alive.
        Array(const std::byte* data, const std::string& dtype, size_t element_size,
              const shape_t& shape, const Owner& owner);

        /// Copies own a copy of owned bytes and view what the other views (keeping its
        /// owner alive).
        Array(const Array& other);
        /// The moved-from array is left empty.
        Array(Array&& other) noexcept;
        Array& operator=(const Array& other);
        Array& operator=(Array&& other) noexcept;
        ~Array();

        /// Element-type string ("i4", "f8", ...); empty for an empty array.
        const std::string& dtype() const;
        size_t element_size() const { return m_kind ? m_kind->elsize : 0; }
        /// The extents (by value, as the array keeps them more compactly).
        shape_t shape() const { return shape_t(extents(), extents() + m_rank); }
        /// Number of extents.
        size_t rank() const { return m_rank; }
        /// The first extent; 0 for an empty shape.
        size_t size_major() const { return m_rank ? extents()[0] : 0; }
        /// Number of elements: the product of the extents; 0 for an empty array.
        size_t num_elements() const { return element_size() ? product() : 0; }
        /// Number of bytes: num_elements() times element_size().
        size_t size_bytes() const { return element_size() * product(); }
        /// The bytes; null when there are none.
        const std::byte* bytes() const { return size_bytes() ? m_bytes : nullptr; }
        /// True when the bytes are a view of memory owned elsewhere.
        bool is_shared() const { return m_bytes && (m_kept || !m_store.capacity); }

        /// The elements as T; ValueError when sizeof(T) differs from the element size.
        template <typename T> Span<T> elements() const {
            if (sizeof(T) != element_size()) {
                raise<ValueError>("element size mismatch %d != %d", sizeof(T), element_size());
            }
            const size_t nbytes = size_bytes();
            if (!nbytes) return Span<T>();
            if (reinterpret_cast<std::uintptr_t>(m_bytes) % alignof(T)) {
                raise<ValueError>("array bytes are not aligned for elements of size %d", sizeof(T));
            }
            return Span<T>(reinterpret_cast<const T*>(m_bytes), nbytes / sizeof(T));
        }

        /// The metadata; null until set. Const access of unset metadata gives a shared null
        /// value, non-const access creates the array's own.
        const metadata_t& metadata() const { return m_metadata ? *m_metadata : null_metadata(); }
        metadata_t& metadata();

        /// Append the rows of another array of the same element type and minor extents;
        /// a viewing array first takes a copy of its bytes. ValueError on a mismatch.
        void append(const Array& other);

        /// A new owning array of the rows [start, start + count); ValueError when they run
        /// past the major size.
        Array slice(size_t start, size_t count) const;

        /// Make the array own its bytes (no-op when it already does).
        void assure_owned();

        template <typename T> static std::string dtype_of() { return Veltrane::dtype(typeid(T)); }

        /// The null value that const access of unset metadata gives.
        static const metadata_t& null_metadata();

      private:
        /// An element type: its string and size. Kinds are interned and never freed, so
        /// arrays compare and copy them by pointer.
        struct Kind {
            std::string dtype;
            size_t elsize;
        };
        static const Kind* intern(const std::string& dtype, size_t element_size);

        Array(const std::byte* data, const Kind* kind, const size_t* extents, size_t rank,
              bool share);

        size_t product() const {
            size_t num = 1;
            const size_t* ext = extents();
            for (size_t ind = 0; ind < m_rank; ++ind)
                num *= ext[ind];
            return num;
        }
        const size_t* extents() const { return m_rank > 2 ? m_extents.heap : m_extents.local; }
        size_t* extents() { return m_rank > 2 ? m_extents.heap : m_extents.local; }
        void set_shape(const size_t* extents, size_t rank);
        void release_shape();
        /// The owned bytes for writing; only valid when the array owns bytes.
        std::byte* owned() { return const_cast<std::byte*>(m_bytes); }
        void release();
        /// Make the array a kept view of owner (when it views any bytes).
        void keep(const Owner* owner);

        /// Up to two extents in place, more in a heap block.
        union Extents {
            size_t local[2];
            size_t* heap;
        };
        Extents m_extents{};
        /// Owned (capacity bytes allocated) or viewed (capacity 0) bytes, or a kept view
        /// (m_kept, the owner in place of the capacity); null when there are none.
        union Store {
            size_t capacity;
            const Owner* owner;
        };
        const std::byte* m_bytes{nullptr};
        Store m_store{0};
        const Kind* m_kind{nullptr}; // null for an empty array
        std::unique_ptr<metadata_t> m_metadata;
        std::uint32_t m_rank{0};
        bool m_kept{false};
    };

} // namespace Veltrane::PointCloud
