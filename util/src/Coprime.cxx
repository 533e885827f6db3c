#include "VeltraneUtil/Coprime.h"

#include <numeric>

size_t Veltrane::nearest_coprime(size_t n, size_t target) {
    if (target < 1) target = 1;
    // 1 is coprime with every n, so the downward search always ends.
    for (size_t dist = 0;; ++dist) {
        if (dist < target && std::gcd(n, target - dist) == 1) return target - dist;
        if (dist > 0 && std::gcd(n, target + dist) == 1) return target + dist;
    }
}
