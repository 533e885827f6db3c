#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Veltrane {

    /// A small, fast pseudo-random source: the xoshiro256++ engine with a 256-layer
    /// ziggurat for standard normal draws. One object per thread; distinct (seed, stream)
    /// pairs give independent sequences, so work split into streams draws the same values
    /// however it is scheduled.
    class FastRandom {
      public:
        using result_type = uint64_t;

        /// The engine's state from splitmix64 over seed and stream.
        explicit FastRandom(uint64_t seed = 0, uint64_t stream = 0);

        /// 64 random bits.
        uint64_t operator()() {
            const uint64_t result = rotl(m_s[0] + m_s[3], 23) + m_s[0];
            const uint64_t t = m_s[1] << 17;
            m_s[2] ^= m_s[0];
            m_s[3] ^= m_s[1];
            m_s[1] ^= m_s[2];
            m_s[0] ^= m_s[3];
            m_s[2] ^= t;
            m_s[3] = rotl(m_s[3], 45);
            return result;
        }
        static constexpr uint64_t min() { return 0; }
        static constexpr uint64_t max() { return UINT64_MAX; }

        /// Uniform in (0, 1], a multiple of 2^-53.
        double uniform() { return (double)(((*this)() >> 11) + 1) * 0x1.0p-53; }

        /// One standard normal draw.
        double normal();

        /// Fill out[0..n) with standard normal draws, in order.
        void normal(float* out, size_t n);
        void normal(double* out, size_t n);
        /// Fill out[0..n) with uniform draws in (0, 1], in order.
        void uniform(float* out, size_t n);

        /// n standard normal draws.
        std::vector<float> normals(size_t n);

      private:
        static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
        double normal_slow(uint64_t bits);
        template <typename T> void fill_normal(T* out, size_t n);

        uint64_t m_s[4];
    };

} // namespace Veltrane
