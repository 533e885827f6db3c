#pragma once
// The element types a tensor may hold, as a list to walk at compile time.

#include <complex>
#include <cstddef>

namespace Veltrane::Aux::detail {

    template <typename... Ts> struct TypeList {};

    /// The fourteen element types in the order of their type strings.
    using element_types = TypeList<char, std::byte, signed char, short, int, long, unsigned char,
                                   unsigned short, unsigned int, unsigned long, float, double,
                                   std::complex<float>, std::complex<double>>;

} // namespace Veltrane::Aux::detail
