// Global allocation functions that count the bytes in use and their peak, for benchmarks
// that report memory (see HeapCount.h).
#include "HeapCount.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace Veltrane::HeapCount {
    // Constant-initialized, so allocations made by other static constructors before main already
    // find valid counters.
    std::atomic<long> g_now{0}, g_peak{0};
} // namespace Veltrane::HeapCount

namespace {
    using Veltrane::HeapCount::g_now;
    using Veltrane::HeapCount::g_peak;

    void* counted(void* ptr) {
        if (!ptr) throw std::bad_alloc();
        // The block's usable size is counted, not the requested one, because uncounted() can ask
        // for the same number again without a stored header.
        const long now = g_now += long(malloc_usable_size(ptr));
        long peak = g_peak.load(std::memory_order_relaxed);
        // A failed exchange reloads peak. With now at 150 and another thread having just raised
        // the peak to 200, the loop ends and keeps 200.
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
        return ptr;
    }
    void uncounted(void* ptr) {
        if (!ptr) return;
        // The size has to be read before the block is freed.
        g_now -= long(malloc_usable_size(ptr));
        std::free(ptr);
    }
    void* aligned(size_t size, std::align_val_t al) {
        void* ptr = nullptr;
        // posix_memalign wants at least pointer alignment, so smaller requests are raised. Its
        // blocks can go to free(), which lets all deletes share uncounted().
        if (posix_memalign(&ptr, std::max(sizeof(void*), size_t(al)), size ? size : 1)) {
            ptr = nullptr;
        }
        return counted(ptr);
    }
} // namespace

// A request for zero bytes must still yield a non-null pointer, hence at least one byte.
void* operator new(size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new[](size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new(size_t size, std::align_val_t al) { return aligned(size, al); }
void* operator new[](size_t size, std::align_val_t al) { return aligned(size, al); }
void operator delete(void* ptr) noexcept { uncounted(ptr); }
void operator delete[](void* ptr) noexcept { uncounted(ptr); }
void operator delete(void* ptr, size_t) noexcept { uncounted(ptr); }
void operator delete[](void* ptr, size_t) noexcept { uncounted(ptr); }
void operator delete(void* ptr, std::align_val_t) noexcept { uncounted(ptr); }
void operator delete[](void* ptr, std::align_val_t) noexcept { uncounted(ptr); }
void operator delete(void* ptr, size_t, std::align_val_t) noexcept { uncounted(ptr); }
void operator delete[](void* ptr, size_t, std::align_val_t) noexcept { uncounted(ptr); }
