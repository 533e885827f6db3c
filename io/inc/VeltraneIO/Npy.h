#pragma once

#include "VeltraneIface/ITensor.h"

#include <cstddef>
#include <string>

/// The numpy .npy array format: a header (magic "\x93NUMPY", version, a Python dict literal
/// with 'descr', 'fortran_order' and 'shape', padded with spaces and a newline so that the
/// data starts at a multiple of 64 bytes) followed by the raw elements.
namespace Veltrane::IO::Npy {

    /// The numpy type string of an element-type code: "c" '|S1', "B" '|b1', "i1".."i8"
    /// '|i1', '<i2'.., "u1".."u8" '|u1', '<u2'.., "f4", "f8", "c8", "c16" little endian.
    /// ValueError for another code.
    std::string descr_of(const std::string& dtype);

    /// The element-type code of a numpy type string (the inverse of descr_of, also taking
    /// '<' for one-byte types); empty when the type has no code.
    std::string dtype_of(const std::string& descr);

    /// The header of a C-order array of the element-type code and shape, version 1.0 (2.0
    /// when the dict does not fit 64 KiB).
    std::string header(const std::string& dtype, const ITensor::shape_t& shape);

    /// What a header declares.
    struct Header {
        std::string descr;
        bool fortran_order{false};
        ITensor::shape_t shape;
        size_t size{0}; ///< header bytes, the offset of the data
    };

    /// Bytes a reader needs before header_size() can tell the header's length.
    constexpr size_t prefix_size = 12;

    /// The header's length from its first bytes (at least 10 for version 1, 12 for later
    /// versions). ValueError on a bad magic or version.
    size_t header_size(const std::byte* data, size_t size);

    /// Parse a whole header of size bytes (header_size() of it). ValueError, saying what is
    /// wrong, on any malformed field; the shape's extents are not multiplied here.
    Header parse_header(const std::byte* data, size_t size);

} // namespace Veltrane::IO::Npy
