#pragma once
// A tensor whose element type, shape and bytes are given independently, so that it may claim
// more (or other) than its bytes hold: malformed input for the readers' tests and fuzz targets.

#include "VeltraneIface/ITensor.h"

#include <cstddef>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Veltrane::TestSupport {

    /// A tensor that holds exactly the bytes given, whatever its shape claims.
    class RawTensor : public ITensor {
      public:
        RawTensor(const std::type_info& type, size_t elsize, shape_t shape,
                  std::vector<std::byte> bytes, Configuration md)
            : m_type(type), m_elsize(elsize), m_shape(std::move(shape)), m_bytes(std::move(bytes)),
              m_md(std::move(md)) {}
        const std::type_info& element_type() const override { return m_type; }
        size_t element_size() const override { return m_elsize; }
        shape_t shape() const override { return m_shape; }
        const std::byte* data() const override {
            return m_bytes.empty() ? nullptr : m_bytes.data();
        }
        size_t size() const override { return m_bytes.size(); }
        Configuration metadata() const override { return m_md; }

      private:
        const std::type_info& m_type;
        size_t m_elsize;
        shape_t m_shape;
        std::vector<std::byte> m_bytes;
        Configuration m_md;
    };

    /// A tensor of nbytes zero bytes, whatever its shape claims.
    class LyingTensor : public RawTensor {
      public:
        LyingTensor(const std::type_info& type, size_t elsize, shape_t shape, size_t nbytes,
                    Configuration md)
            : RawTensor(type, elsize, std::move(shape), std::vector<std::byte>(nbytes),
                        std::move(md)) {}
    };

} // namespace Veltrane::TestSupport
