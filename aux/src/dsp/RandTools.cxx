/*
 * Hands out random floats, either drawn anew for each value (Fresh) or mostly read again from a
 * ring of earlier draws (Recycling). The ring's cursor moves one slot per value; when it meets the
 * replace index, that slot is redrawn and the index moves on by nreplace.
 */
#include "VeltraneAux/RandTools.h"

#include "VeltraneUtil/Coprime.h"
#include "VeltraneUtil/Exceptions.h"

#include <cmath>

using namespace Veltrane;
using namespace Veltrane::Aux::RandTools;

PRNG::~PRNG() {}

Fresh::Fresh(generator_f gen) : gen(std::move(gen)) {}
Fresh::~Fresh() {}

float Fresh::operator()() { return (float)gen(); }

real_vector_t Fresh::operator()(size_t size) {
    auto draw = gen;
    real_vector_t out(size);
    for (auto& val : out)
        val = (float)draw();
    return out;
}

Recycling::Recycling(generator_f gen, generator_f uni, size_t capacity, double replacement_fraction)
    : gen(std::move(gen)), uni(std::move(uni)), repfrac(replacement_fraction) {
    if (!(repfrac > 0)) {
        raise<ValueError>("Recycling: replacement fraction must be positive, got %f", repfrac);
    }
    resize(capacity);
}

Recycling::~Recycling() {}

void Recycling::resize(size_t capacity) {
    if (capacity < 2) {
        raise<ValueError>("Recycling: capacity must be at least 2, got %d", capacity);
    }
    const size_t old = ring.size();
    if (old < capacity) {
        ring.reserve(capacity);
        for (size_t ind = old; ind < capacity; ++ind)
            ring.push_back((float)gen());
    }
    else {
        ring.resize(capacity);
    }
    // Truncated 1/repfrac, kept within [1, capacity - 1] before conversion.
    const double inv = 1.0 / repfrac;
    size_t jump = inv >= (double)(capacity - 1) ? capacity - 1 : (size_t)inv;
    if (jump == 0) jump = 1;
    // A step coprime to the capacity reaches every slot before repeating one: 4 in a ring of 9
    // redraws slots 4, 8, 3, 7 and so on.
    nreplace = replace = nearest_coprime(capacity, jump);
    if (cursor >= capacity) cursor = 0;
}

float Recycling::operator()() {
    float val;
    if (cursor == replace) {
        val = (float)gen();
        ring[cursor] = val;
        replace += nreplace;
        while (replace >= ring.size())
            replace -= ring.size();
    }
    else {
        val = ring[cursor];
    }
    if (++cursor == ring.size()) cursor = 0;
    return val;
}

real_vector_t Recycling::operator()(size_t size) {
    const double u = uni();
    if (!(u > 0 && u <= 1)) {
        raise<ValueError>("Recycling: uniform source gave %f, want a value in (0, 1]", u);
    }
    // Truncation toward zero keeps k in range: with 10 slots, u = 1 gives 9, and u = 0.05 gives
    // -0.5 and so 0.
    const long k = (long)((double)ring.size() * u - 1);
    // Starting both at one slot makes the first value of a block a fresh draw.
    cursor = replace = (size_t)k % ring.size();
    real_vector_t out(size);
    PRNG& self = *this;
    for (auto& val : out)
        val = self();
    return out;
}
