#pragma once

#include <cstdint>

namespace Veltrane::Heap {

    /// Tune the process's heap for jobs that allocate and free frame-sized blocks: one arena
    /// for all threads, no block of its own mapping, nothing returned to the system when freed,
    /// and the heap grown at once by top_pad bytes (at most 1 GiB) on transparent huge pages,
    /// so that a block freed by one step is reused by the next without new page faults. Call
    /// once, at the start, before threads allocate.
    void keep_freed_blocks(uint64_t top_pad);

    /// Bytes of memory the process may still use: the smaller of the machine's physical
    /// memory and what its address-space and data limits leave over what it uses now; 0 when
    /// unknown.
    uint64_t usable_memory();

} // namespace Veltrane::Heap
