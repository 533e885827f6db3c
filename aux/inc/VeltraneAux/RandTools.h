#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace Veltrane::Aux::RandTools {

    /// A callable with no arguments returning one random double.
    using generator_f = std::function<double()>;
    using real_vector_t = std::vector<float>;

    /// A source of pseudo-random floats.
    class PRNG {
      public:
        virtual ~PRNG();
        /// One value.
        virtual float operator()() = 0;
        /// A batch of size values.
        virtual real_vector_t operator()(size_t size) = 0;
    };

    /// Draws every value anew from its generator.
    class Fresh : virtual public PRNG {
      public:
        explicit Fresh(generator_f gen);
        virtual ~Fresh();
        float operator()() override;
        /// Drawn in order from a copy of the generator made for this call.
        real_vector_t operator()(size_t size) override;

      private:
        generator_f gen;
    };

    /// Replays a ring of earlier draws, refreshing about a fraction repfrac of the values
    /// it returns with new draws from gen; each batch starts at a ring position picked with
    /// uni (uniform in (0, 1]). Used by one thread at a time.
    class Recycling : virtual public PRNG {
      public:
        /// Fills a ring of capacity values from gen. Raises ValueError for a capacity below
        /// 2 or a replacement fraction that is not positive.
        Recycling(generator_f gen, generator_f uni, size_t capacity, double replacement_fraction);
        virtual ~Recycling();

        /// Grow (new slots drawn from gen) or shrink the ring, keeping existing values, and
        /// reset the refresh point and stride. Raises ValueError for a capacity below 2.
        void resize(size_t capacity);

        float operator()() override;
        /// A batch starting at a random ring position (its first value is fresh). Raises
        /// ValueError when uni returns a value outside (0, 1].
        real_vector_t operator()(size_t size) override;

        /// The ring's capacity.
        size_t size() const { return ring.size(); }
        /// The replacement fraction given at construction.
        double replacement() const { return repfrac; }
        /// The refresh stride: one value in every stride() is fresh.
        size_t stride() const { return nreplace; }

      private:
        generator_f gen;
        generator_f uni;
        size_t nreplace{1};
        size_t replace{0};
        double repfrac;
        size_t cursor{0};
        real_vector_t ring;
    };

} // namespace Veltrane::Aux::RandTools
