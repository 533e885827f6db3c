#pragma once

#include "VeltraneIface/Dtype.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstddef>
#include <cstdint>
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
    /// or a view of bytes owned elsewhere (which must then outlive the array). Storage is
    /// row-major with the first extent major; an empty shape holds one element.
    class Array {
      public:
        using shape_t = std::vector<size_t>;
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

        Array(const Array& other);
        Array(Array&& other) noexcept;
        Array& operator=(const Array& other);
        Array& operator=(Array&& other) noexcept;
        ~Array() = default;

        /// Element-type string ("i4", "f8", ...); empty for an empty array.
        const std::string& dtype() const { return m_dtype; }
        size_t element_size() const { return m_elsize; }
        const shape_t& shape() const { return m_shape; }
        /// The first extent; 0 for an empty shape.
        size_t size_major() const { return m_shape.empty() ? 0 : m_shape[0]; }
        /// Number of elements: the product of the extents.
        size_t num_elements() const;
        /// Number of bytes: num_elements() times element_size().
        size_t size_bytes() const { return m_nbytes; }
        /// The bytes; null when there are none.
        const std::byte* bytes() const { return m_nbytes ? m_bytes : nullptr; }
        /// True when the bytes are a view of memory owned elsewhere.
        bool is_shared() const { return m_nbytes && m_bytes != m_store.data(); }

        /// The elements as T; ValueError when sizeof(T) differs from the element size.
        template <typename T> Span<T> elements() const {
            if (sizeof(T) != m_elsize) {
                raise<ValueError>("element size mismatch %d != %d", sizeof(T), m_elsize);
            }
            if (!m_nbytes) return Span<T>();
            if (reinterpret_cast<std::uintptr_t>(m_bytes) % alignof(T)) {
                raise<ValueError>("array bytes are not aligned for elements of size %d", sizeof(T));
            }
            return Span<T>(reinterpret_cast<const T*>(m_bytes), m_nbytes / sizeof(T));
        }

        const metadata_t& metadata() const { return m_metadata; }
        metadata_t& metadata() { return m_metadata; }

        /// Append the rows of another array of the same element type and minor extents;
        /// a viewing array first takes a copy of its bytes. ValueError on a mismatch.
        void append(const Array& other);

        /// A new owning array of the rows [start, start + count); ValueError when they run
        /// past the major size.
        Array slice(size_t start, size_t count) const;

        /// Make the array own its bytes (no-op when it already does).
        void assure_owned();

        template <typename T> static std::string dtype_of() { return Veltrane::dtype(typeid(T)); }

      private:
        std::string m_dtype;
        size_t m_elsize{0};
        shape_t m_shape;
        std::vector<std::byte> m_store;
        const std::byte* m_bytes{nullptr};
        size_t m_nbytes{0};
        metadata_t m_metadata;
    };

} // namespace Veltrane::PointCloud
