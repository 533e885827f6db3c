#include "VeltraneUtil/Waveform.h"

#include <cmath>

std::pair<double, double> Veltrane::Waveform::mean_rms(const realseq_t& wave) {
    const size_t n = wave.size();
    if (n == 0) {
        return {0.0, 0.0};
    }
    double sum = 0.0;
    for (float one : wave)
        sum += one;
    const double mean = sum / n;
    // Second pass about the mean: no cancellation for large offsets.
    double sum2 = 0.0;
    for (float one : wave) {
        const double d = one - mean;
        sum2 += d * d;
    }
    return {mean, std::sqrt(sum2 / n)};
}
