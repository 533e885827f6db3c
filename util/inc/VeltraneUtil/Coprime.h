#pragma once

#include <cstddef>

namespace Veltrane {

    /// The number coprime with n that is nearest to target (at least 1). Of two equally
    /// near, the smaller is taken, so a target below n never gives a result of n or more.
    size_t nearest_coprime(size_t n, size_t target);

} // namespace Veltrane
