/*
 * Maps a C++ element type to a short code by comparing type_info objects in turn. Numeric codes
 * are a kind letter and a size in bytes; an unlisted type falls through to the last return.
 */
#include "VeltraneIface/Dtype.h"

#include <complex>
#include <cstddef>

namespace Veltrane {

    std::string dtype(const std::type_info& type) {
        // char is a distinct type from both signed char and unsigned char, so it needs its own
        // test.
        if (type == typeid(char)) return "c";
        if (type == typeid(std::byte)) return "B";
        if (type == typeid(signed char)) return "i1";
        if (type == typeid(short)) return "i2";
        if (type == typeid(int)) return "i4";
        if (type == typeid(long) || type == typeid(long long)) return "i8";
        if (type == typeid(unsigned char)) return "u1";
        if (type == typeid(unsigned short)) return "u2";
        if (type == typeid(unsigned int)) return "u4";
        if (type == typeid(unsigned long) || type == typeid(unsigned long long)) return "u8";
        if (type == typeid(float)) return "f4";
        if (type == typeid(double)) return "f8";
        // The size counts both parts: two 4-byte floats make c8.
        if (type == typeid(std::complex<float>)) return "c8";
        if (type == typeid(std::complex<double>)) return "c16";
        return "";
    }

} // namespace Veltrane
