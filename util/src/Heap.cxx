/*
 * Tunes the C library's allocator to hold on to freed memory, and works out how much memory the
 * process may use from the physical size and its resource limits.
 */
#include "VeltraneUtil/Heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace {

    /// Bytes of the address space and of the data segment in use.
    std::pair<uint64_t, uint64_t> used_memory() {
        // The kernel gives these counts in pages, in this order. If the file cannot be read they
        // stay zero, and nothing is then taken off the limits.
        std::ifstream statm("/proc/self/statm");
        uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
        statm >> size >> resident >> shared >> text >> lib >> data;
        const auto page = uint64_t(::sysconf(_SC_PAGESIZE));
        return {size * page, data * page};
    }

} // namespace

void Veltrane::Heap::keep_freed_blocks(uint64_t top_pad) {
    // mallopt() takes an int, so the pad is capped at 2^30: a request for 4 GiB becomes 1 GiB
    // instead of overflowing.
    const int pad = (int)std::min<uint64_t>(top_pad, 1u << 30);
    mallopt(M_ARENA_MAX, 1);
    // Large blocks now come from the heap too; as separate mappings they would go back to the
    // kernel when freed.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, pad);
    mallopt(M_TOP_PAD, pad);
    void* probe = std::malloc(1 << 20); // grows the heap by the pad
    const auto page = (uintptr_t)sysconf(_SC_PAGE_SIZE);
    // madvise() needs a page-aligned start, so the address is rounded down: with pages of 4096
    // bytes, 0x12345 becomes 0x12000.
    const auto begin = reinterpret_cast<uintptr_t>(probe) & ~(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
    if (probe && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(probe);
}

uint64_t Veltrane::Heap::usable_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    // Zero stands for an unknown physical size; a finite limit below then takes its place.
    uint64_t ret = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
    const auto [vsize, data] = used_memory();
    for (const auto& [resource, used] : {std::pair{RLIMIT_AS, vsize}, {RLIMIT_DATA, data}}) {
        struct rlimit lim {};
        if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) continue;
        // What is already in use counts against a limit: 8 GiB with 3 GiB used leaves 5 GiB, which
        // is the result on a machine with 16 GiB.
        const uint64_t left = lim.rlim_cur > used ? lim.rlim_cur - used : 0;
        ret = ret ? std::min(ret, left) : left;
    }
    return ret;
}
