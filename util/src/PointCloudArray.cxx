/*
 * Implements a typed, multi-dimensional byte array that either owns its storage or views bytes
 * held elsewhere. Construction goes through one constructor that checks the total size, stores the
 * shape and then copies, zero-fills or views the data. A view may also hold a counted owner that
 * keeps its bytes alive. Release, growth and moves all depend on m_kept and m_store agreeing on
 * which of these cases applies, while the element type is an interned pointer that can be compared
 * by address.
 */
#include "VeltraneUtil/PointCloudArray.h"

#include <algorithm>
#include <complex>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

namespace Veltrane::PointCloud {

    namespace {
        // Multiplies the extents into a byte count and raises before the product can wrap: {3, 4}
        // with 8-byte elements gives 96. An empty shape gives the size of one element. The rank is
        // limited because m_rank is stored in 32 bits.
        size_t checked_bytes(const size_t* extents, size_t rank, size_t element_size) {
            if (rank > std::numeric_limits<std::uint32_t>::max()) {
                raise<ValueError>("array shape of %d extents has too many", rank);
            }
            size_t nbytes = element_size;
            for (size_t ind = 0; ind < rank; ++ind) {
                const size_t extent = extents[ind];
                // A zero extent is tested first to avoid dividing by it; from then on the product
                // stays 0.
                if (extent && nbytes > std::numeric_limits<size_t>::max() / extent) {
                    raise<ValueError>("array shape is too large for elements of size %d",
                                      element_size);
                }
                nbytes *= extent;
            }
            return nbytes;
        }

        std::byte* allocate(size_t nbytes) { return new std::byte[nbytes]; }
    } // namespace

    // Equal pairs of dtype and size must give the same pointer, since append compares kinds by
    // address. An empty dtype of size zero is the untyped case and has no kind.
    const Array::Kind* Array::intern(const std::string& dtype, size_t element_size) {
        if (dtype.empty() && !element_size) return nullptr;
        // The native element types are found without taking the lock.
        static const Kind common[] = {
            {Veltrane::dtype<double>(), sizeof(double)},
            {Veltrane::dtype<float>(), sizeof(float)},
            {Veltrane::dtype<int>(), sizeof(int)},
            {Veltrane::dtype<long>(), sizeof(long)},
            {Veltrane::dtype<unsigned int>(), sizeof(unsigned int)},
            {Veltrane::dtype<unsigned long>(), sizeof(unsigned long)},
            {Veltrane::dtype<short>(), sizeof(short)},
            {Veltrane::dtype<unsigned short>(), sizeof(unsigned short)},
            {Veltrane::dtype<signed char>(), sizeof(signed char)},
            {Veltrane::dtype<unsigned char>(), sizeof(unsigned char)},
            {Veltrane::dtype<char>(), sizeof(char)},
            {Veltrane::dtype<std::byte>(), sizeof(std::byte)},
            {Veltrane::dtype<std::complex<float>>(), sizeof(std::complex<float>)},
            {Veltrane::dtype<std::complex<double>>(), sizeof(std::complex<double>)},
        };
        for (const Kind& kind : common) {
            if (kind.elsize == element_size && kind.dtype == dtype) return &kind;
        }
        // Any other pair is kept for the life of the program: set nodes do not move.
        struct Less {
            bool operator()(const Kind& a, const Kind& b) const {
                return std::tie(a.elsize, a.dtype) < std::tie(b.elsize, b.dtype);
            }
        };
        static std::mutex lock;
        static std::set<Kind, Less> others;
        std::lock_guard<std::mutex> guard(lock);
        return &*others.insert(Kind{dtype, element_size}).first;
    }

    const Array::metadata_t& Array::null_metadata() {
        static const metadata_t null;
        return null;
    }

    const std::string& Array::dtype() const {
        static const std::string none;
        return m_kind ? m_kind->dtype : none;
    }

    Array::metadata_t& Array::metadata() {
        if (!m_metadata) m_metadata = std::make_unique<metadata_t>();
        return *m_metadata;
    }

    // Up to two extents are stored inside the object and more go to the heap, so m_rank also tells
    // release_shape whether there is something to delete. It is set last, after the allocation
    // that may throw. An earlier heap shape is not freed here and must be released first.
    void Array::set_shape(const size_t* extents, size_t rank) {
        size_t* dst = m_extents.local;
        if (rank > 2) {
            dst = new size_t[rank];
            m_extents.heap = dst;
        }
        if (rank) std::memcpy(dst, extents, rank * sizeof(size_t));
        m_rank = std::uint32_t(rank);
    }

    void Array::release_shape() {
        if (m_rank > 2) delete[] m_extents.heap;
        m_extents = Extents{};
        m_rank = 0;
    }

    Array::Array(const std::byte* data, const std::string& dtype, size_t element_size,
                 const shape_t& shape, bool share)
        : Array(data, intern(dtype, element_size), shape.data(), shape.size(), share) {}

    Array::Array(const std::byte* data, const Kind* kind, const size_t* extents, size_t rank,
                 bool share)
        : m_kind(kind) {
        const size_t nbytes = checked_bytes(extents, rank, element_size());
        std::byte* own = nullptr;
        // A view is made only when sharing is asked for and data is not null; otherwise non-empty
        // arrays get their own bytes, zeroed when there is no data.
        if (nbytes && !(share && data)) own = allocate(nbytes);
        try {
            set_shape(extents, rank);
        }
        catch (...) {
            // The destructor does not run for an object whose constructor throws, so the bytes
            // have to be freed here.
            delete[] own;
            throw;
        }
        if (!nbytes) return;
        if (!own) {
            m_bytes = data;
            return;
        }
        if (data) {
            std::memcpy(own, data, nbytes);
        }
        else {
            std::memset(own, 0, nbytes);
        }
        m_bytes = own;
        // A non-zero capacity marks the bytes as owned, which is what release tests before
        // deleting them.
        m_store.capacity = nbytes;
    }

    Array::Array(const std::byte* data, const std::string& dtype, size_t element_size,
                 const shape_t& shape, const Owner& owner)
        : Array(data, dtype, element_size, shape, true) {
        keep(&owner);
    }

    // A copy of a view is another view of the same bytes, with its own hold on the owner if there
    // is one. Owned bytes are duplicated at their used size, without spare capacity.
    Array::Array(const Array& other)
        : Array(other.m_bytes, other.m_kind, other.extents(), other.m_rank, other.is_shared()) {
        if (other.m_kept) keep(other.m_store.owner);
        if (other.m_metadata) m_metadata = std::make_unique<metadata_t>(*other.m_metadata);
    }

    void Array::keep(const Owner* owner) {
        if (!m_bytes) return; // nothing viewed, nothing to keep
        owner->hold();
        m_store.owner = owner;
        m_kept = true;
    }

    // The source is left untyped, with no shape, bytes, capacity or hold, so its destructor has
    // nothing to free or drop.
    Array::Array(Array&& other) noexcept
        : m_extents(std::exchange(other.m_extents, Extents{})),
          m_bytes(std::exchange(other.m_bytes, nullptr)),
          m_store(std::exchange(other.m_store, Store{0})),
          m_kind(std::exchange(other.m_kind, nullptr)), m_metadata(std::move(other.m_metadata)),
          m_rank(std::exchange(other.m_rank, 0)), m_kept(std::exchange(other.m_kept, false)) {}

    Array& Array::operator=(const Array& other) {
        if (this != &other) {
            // The copy is finished before this array is touched, so a failed allocation leaves it
            // unchanged.
            Array tmp(other);
            *this = std::move(tmp);
        }
        return *this;
    }

    Array& Array::operator=(Array&& other) noexcept {
        if (this != &other) {
            // The old bytes and shape must go while m_kept, m_store and m_rank still describe
            // them.
            release();
            release_shape();
            m_extents = std::exchange(other.m_extents, Extents{});
            m_rank = std::exchange(other.m_rank, 0);
            m_bytes = std::exchange(other.m_bytes, nullptr);
            m_store = std::exchange(other.m_store, Store{0});
            m_kept = std::exchange(other.m_kept, false);
            m_kind = std::exchange(other.m_kind, nullptr);
            m_metadata = std::move(other.m_metadata);
        }
        return *this;
    }

    Array::~Array() {
        release();
        release_shape();
    }

    // Gives up the bytes but leaves shape and kind alone, so assure_owned and append can attach
    // new storage straight afterwards. m_kept is tested first because it decides whether m_store
    // is read as an owner or as a capacity.
    void Array::release() {
        if (m_kept) {
            m_store.owner->drop();
        }
        else if (m_store.capacity) {
            delete[] owned();
        }
        m_bytes = nullptr;
        m_store.capacity = 0;
        m_kept = false;
    }

    void Array::assure_owned() {
        if (!is_shared()) return;
        const size_t nbytes = size_bytes();
        // Allocating and copying come before release, which may drop the hold that keeps the
        // source bytes alive.
        std::byte* own = allocate(nbytes);
        std::memcpy(own, m_bytes, nbytes);
        release();
        m_bytes = own;
        m_store.capacity = nbytes;
    }

    // Adds the rows of other along the first extent: {10, 3} with {5, 3} becomes {15, 3}, while
    // {5, 4} raises.
    void Array::append(const Array& other) {
        if (!m_kind && !m_rank) {
            Array tmp(other);
            tmp.assure_owned();
            // An untyped, shapeless array takes over the type, shape and data of other but keeps
            // its own metadata.
            tmp.m_metadata = std::move(m_metadata);
            *this = std::move(tmp);
            return;
        }
        if (other.m_kind != m_kind) {
            raise<ValueError>("cannot append array of type \"%s\" to array of type \"%s\"",
                              other.dtype(), dtype());
        }
        const size_t* mine = extents();
        const size_t* theirs = other.extents();
        if (!m_rank || other.m_rank != m_rank || !std::equal(mine + 1, mine + m_rank, theirs + 1)) {
            raise<ValueError>("cannot append array of %d dimensions and other minor extents "
                              "to array of %d dimensions",
                              other.m_rank, m_rank);
        }
        // Both sizes are read before any change, so an array can be appended to itself.
        const size_t have = size_bytes();
        const size_t add = other.size_bytes();
        const size_t rows = theirs[0];
        const size_t had = is_shared() ? 0 : m_store.capacity;
        if (is_shared() || have + add > had) {
            // Grow geometrically; a view is copied to exactly what it then holds. The old
            // bytes are released last, as they may be the ones appended.
            const size_t capacity = std::max(have + add, 2 * had);
            std::byte* own = allocate(capacity);
            if (have) std::memcpy(own, m_bytes, have);
            if (add) std::memcpy(own + have, other.m_bytes, add);
            release();
            m_bytes = own;
            m_store.capacity = capacity;
        }
        else if (add) {
            std::memcpy(owned() + have, other.m_bytes, add);
        }
        extents()[0] += rows;
    }

    Array Array::slice(size_t start, size_t count) const {
        const size_t major = size_major();
        // Comparing count with major - start avoids the overflow that start + count could have.
        if (!m_rank || start > major || count > major - start) {
            raise<ValueError>("slice [%d, %d) runs past the major size %d", start, start + count,
                              major);
        }
        shape_t shape = this->shape();
        shape[0] = count;
        const size_t nbytes = size_bytes();
        // Bytes per row: 10 rows in 240 bytes give 24, so a slice starting at row 2 begins at byte
        // 48.
        const size_t row = major ? nbytes / major : 0;
        // The bytes are copied, so the slice does not depend on this array's lifetime.
        Array ret(nbytes ? m_bytes + start * row : nullptr, m_kind, shape.data(), shape.size(),
                  false);
        if (m_metadata) ret.m_metadata = std::make_unique<metadata_t>(*m_metadata);
        return ret;
    }

} // namespace Veltrane::PointCloud
