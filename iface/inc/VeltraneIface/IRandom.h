#pragma once

#include "VeltraneIface/Interface.h"

namespace Veltrane {

    /// A source of random numbers. Not thread-safe: each call advances the generator.
    class IRandom : public IComponent<IRandom> {
      public:
        virtual ~IRandom();
        /// The number of successes of `max` trials, each of probability `prob`.
        virtual int binomial(int max, double prob) = 0;
        /// A count of mean `mean`.
        virtual int poisson(double mean) = 0;
        /// A Gaussian value.
        virtual double normal(double mean, double sigma) = 0;
        /// A value uniform in [begin, end).
        virtual double uniform(double begin, double end) = 0;
        /// An exponentially distributed value of mean `mean`.
        virtual double exponential(double mean) = 0;
        /// An integer uniform in [first, last], both ends included.
        virtual int range(int first, int last) = 0;
    };

} // namespace Veltrane
