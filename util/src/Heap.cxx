#include "VeltraneUtil/Heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

void Veltrane::Heap::keep_freed_blocks(uint64_t top_pad) {
    const int pad = (int)std::min<uint64_t>(top_pad, 1u << 30);
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, pad);
    mallopt(M_TOP_PAD, pad);
    void* probe = std::malloc(1 << 20); // grows the heap by the pad
    const auto page = (uintptr_t)sysconf(_SC_PAGE_SIZE);
    const auto begin = reinterpret_cast<uintptr_t>(probe) & ~(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
    if (probe && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(probe);
}
