#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace Veltrane::IO {

    struct FreeBytes {
        void operator()(std::byte* ptr) const { std::free(ptr); }
    };
    using bytes_t = std::unique_ptr<std::byte, FreeBytes>;

    /// Uninitialised bytes. Large blocks go in huge pages where the system offers them: far
    /// fewer page faults while they are filled. std::bad_alloc when there is no room.
    inline bytes_t allocate_bytes(size_t nbytes) {
        constexpr size_t huge = size_t(2) << 20;
        void* ptr = nullptr;
        if (nbytes >= 2 * huge) {
            const size_t rounded = (nbytes + huge - 1) / huge * huge;
            ptr = std::aligned_alloc(huge, rounded);
            if (ptr) ::madvise(ptr, rounded, MADV_HUGEPAGE);
        }
        else if (nbytes) {
            ptr = std::malloc(nbytes);
        }
        if (nbytes && !ptr) throw std::bad_alloc();
        return bytes_t(static_cast<std::byte*>(ptr));
    }

} // namespace Veltrane::IO
