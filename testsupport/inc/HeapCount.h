#pragma once
// Heap accounting for benchmarks: a program that links Veltrane::HeapCount has its global
// allocation functions replaced by ones that count the bytes in use and their peak.

#include <atomic>

namespace Veltrane::HeapCount {

    /// Bytes allocated through operator new and not yet deleted.
    extern std::atomic<long> g_now;
    /// The largest value g_now has taken since it was last reset.
    extern std::atomic<long> g_peak;

    /// Bytes in use now.
    inline long now() { return g_now.load(); }

    /// Peak heap growth of one call, in bytes.
    template <typename F> long peak_extra(F&& call) {
        const long base = g_now.load();
        g_peak = base;
        call();
        return g_peak.load() - base;
    }

} // namespace Veltrane::HeapCount
