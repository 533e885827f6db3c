#include "VeltraneUtil/PointCloudArray.h"

#include <cstring>
#include <limits>

namespace Veltrane::PointCloud {

    namespace {
        size_t checked_bytes(const Array::shape_t& shape, size_t element_size) {
            size_t nbytes = element_size;
            for (size_t extent : shape) {
                if (extent && nbytes > std::numeric_limits<size_t>::max() / extent) {
                    raise<ValueError>("array shape is too large for elements of size %d",
                                      element_size);
                }
                nbytes *= extent;
            }
            return nbytes;
        }
    } // namespace

    Array::Array(const std::byte* data, const std::string& dtype, size_t element_size,
                 const shape_t& shape, bool share)
        : m_dtype(dtype), m_elsize(element_size), m_shape(shape),
          m_nbytes(checked_bytes(shape, element_size)) {
        if (share && data) {
            m_bytes = data;
            return;
        }
        if (data) {
            m_store.assign(data, data + m_nbytes);
        }
        else {
            m_store.assign(m_nbytes, std::byte{0});
        }
        m_bytes = m_store.data();
    }

    Array::Array(const Array& other)
        : m_dtype(other.m_dtype), m_elsize(other.m_elsize), m_shape(other.m_shape),
          m_store(other.m_store), m_nbytes(other.m_nbytes), m_metadata(other.m_metadata) {
        m_bytes = other.is_shared() ? other.m_bytes : m_store.data();
    }

    Array::Array(Array&& other) noexcept
        : m_dtype(std::move(other.m_dtype)), m_elsize(other.m_elsize),
          m_shape(std::move(other.m_shape)), m_nbytes(other.m_nbytes),
          m_metadata(std::move(other.m_metadata)) {
        const bool shared = other.m_bytes != other.m_store.data();
        m_store = std::move(other.m_store);
        m_bytes = shared ? other.m_bytes : m_store.data();
        other.m_store.clear();
        other.m_bytes = nullptr;
        other.m_nbytes = 0;
        other.m_shape.clear();
    }

    Array& Array::operator=(const Array& other) {
        if (this != &other) {
            Array tmp(other);
            *this = std::move(tmp);
        }
        return *this;
    }

    Array& Array::operator=(Array&& other) noexcept {
        if (this != &other) {
            const bool shared = other.m_bytes != other.m_store.data();
            m_dtype = std::move(other.m_dtype);
            m_elsize = other.m_elsize;
            m_shape = std::move(other.m_shape);
            m_store = std::move(other.m_store);
            m_nbytes = other.m_nbytes;
            m_bytes = shared ? other.m_bytes : m_store.data();
            m_metadata = std::move(other.m_metadata);
            other.m_store.clear();
            other.m_bytes = nullptr;
            other.m_nbytes = 0;
            other.m_shape.clear();
        }
        return *this;
    }

    size_t Array::num_elements() const { return m_elsize ? m_nbytes / m_elsize : 0; }

    void Array::assure_owned() {
        if (!is_shared()) return;
        m_store.assign(m_bytes, m_bytes + m_nbytes);
        m_bytes = m_store.data();
    }

    void Array::append(const Array& other) {
        if (m_dtype.empty() && m_shape.empty() && !m_nbytes) {
            Array tmp(other);
            tmp.assure_owned();
            tmp.m_metadata = m_metadata;
            *this = std::move(tmp);
            return;
        }
        if (other.m_dtype != m_dtype || other.m_elsize != m_elsize) {
            raise<ValueError>("cannot append array of type \"%s\" to array of type \"%s\"",
                              other.m_dtype, m_dtype);
        }
        if (m_shape.empty() || other.m_shape.size() != m_shape.size() ||
            !std::equal(m_shape.begin() + 1, m_shape.end(), other.m_shape.begin() + 1)) {
            raise<ValueError>("cannot append array of %d dimensions and other minor extents "
                              "to array of %d dimensions",
                              other.m_shape.size(), m_shape.size());
        }
        std::vector<std::byte> copy;
        const std::byte* src = other.m_bytes;
        if (&other == this) {
            copy.assign(m_bytes, m_bytes + m_nbytes);
            src = copy.data();
        }
        const size_t add = other.m_nbytes;
        const size_t rows = other.m_shape[0];
        assure_owned();
        if (add) m_store.insert(m_store.end(), src, src + add);
        m_bytes = m_store.data();
        m_nbytes += add;
        m_shape[0] += rows;
    }

    Array Array::slice(size_t start, size_t count) const {
        const size_t major = size_major();
        if (m_shape.empty() || start > major || count > major - start) {
            raise<ValueError>("slice [%d, %d) runs past the major size %d", start, start + count,
                              major);
        }
        shape_t shape = m_shape;
        shape[0] = count;
        const size_t row = major ? m_nbytes / major : 0;
        Array ret(m_nbytes ? m_bytes + start * row : nullptr, m_dtype, m_elsize, shape, false);
        ret.m_metadata = m_metadata;
        return ret;
    }

} // namespace Veltrane::PointCloud
