/*
 * Keeps a set of named arrays with a common major size, stored as a vector sorted by name. A
 * dataset either holds its own arrays or is a view of a row range in a shared, reference-counted
 * dataset. Const access leaves a view in place and builds its arrays on first demand, whereas
 * mutable access first turns it into an ordinary dataset by copying its rows. Appending and
 * slicing go through the arrays' own operations, and Rows hands out the views.
 */
#include "VeltraneUtil/PointCloudDataset.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

namespace Veltrane::PointCloud {

    namespace {
        std::string_view view(const boost::container::string& str) {
            return std::string_view(str.data(), str.size());
        }

        // Binary search, valid only while the entries stay sorted by name, which put ensures.
        template <typename Store> auto lower_bound(Store& store, std::string_view name) {
            return std::lower_bound(
                store.begin(), store.end(), name,
                [](const auto& one, std::string_view key) { return view(one.name) < key; });
        }
    } // namespace

    /// The dataset that views of rows share.
    struct Dataset::Shared : Array::Owner {
        explicit Shared(Dataset&& one) : whole(std::move(one)) {}
        Dataset whole;
        // Mutable because views reach the shared dataset through a const pointer yet must lock it.
        mutable std::mutex lock; // of the views' kept arrays
    };

    Dataset::Dataset(const Dataset& other) {
        if (other.m_rows) {
            // Copying a view costs one more hold. Its already built arrays are not copied, so the
            // new view builds its own when asked.
            other.m_rows->hold();
            m_rows = other.m_rows;
            m_start = other.m_start;
            m_count = other.m_count;
            return;
        }
        m_store.reserve(other.m_store.size());
        for (const auto& one : other.m_store) {
            // Each entry gets a new Array object, so replacing or resizing an array in one dataset
            // does not show in the other.
            m_store.push_back(Entry{one.name, std::make_shared<Array>(*one.array)});
        }
        if (other.m_metadata) m_metadata = std::make_unique<metadata_t>(*other.m_metadata);
    }

    Dataset& Dataset::operator=(const Dataset& other) {
        if (this != &other) {
            Dataset tmp(other);
            *this = std::move(tmp);
        }
        return *this;
    }

    // The hold on the shared rows moves along with m_rows; the source's null pointer keeps its
    // destructor from dropping it again.
    Dataset::Dataset(Dataset&& other) noexcept
        : m_store(std::move(other.m_store)), m_metadata(std::move(other.m_metadata)),
          m_rows(std::exchange(other.m_rows, nullptr)), m_start(other.m_start),
          m_count(other.m_count) {}

    Dataset& Dataset::operator=(Dataset&& other) noexcept {
        if (this != &other) {
            if (m_rows) m_rows->drop();
            m_store = std::move(other.m_store);
            m_metadata = std::move(other.m_metadata);
            m_rows = std::exchange(other.m_rows, nullptr);
            m_start = other.m_start;
            m_count = other.m_count;
        }
        return *this;
    }

    Dataset::~Dataset() {
        if (m_rows) m_rows->drop();
    }

    // For a view these are the arrays of the whole dataset, with all their rows, so use them for
    // names and not for the view's data.
    const Dataset::store_t& Dataset::entries() const {
        return m_rows ? m_rows->whole.m_store : m_store;
    }

    // Turns a view into an ordinary dataset by copying its rows. Methods that modify m_store call
    // this first, since in a view that member only caches arrays.
    void Dataset::own() {
        if (!m_rows) return;
        // The copy is complete before the assignment drops the hold on the shared dataset.
        Dataset mine = m_rows->whole.slice(m_start, m_count);
        *this = std::move(mine);
    }

    const Dataset::metadata_t& Dataset::metadata() const {
        if (m_rows) return m_rows->whole.metadata();
        return m_metadata ? *m_metadata : Array::null_metadata();
    }

    Dataset::metadata_t& Dataset::metadata() {
        own();
        if (!m_metadata) m_metadata = std::make_unique<metadata_t>();
        return *m_metadata;
    }

    const Dataset::Entry* Dataset::find(const std::string& name) const {
        const store_t& store = entries();
        auto it = lower_bound(store, name);
        return it != store.end() && view(it->name) == name ? &*it : nullptr;
    }

    // The major size is free while the dataset is empty or when its only array is being replaced.
    // A lone "x" of 10 rows may become 12 rows, but not if "y" is there too. It reads m_store
    // directly, so own must have run.
    void Dataset::check_major(const std::string& name, const Array& array) const {
        const bool alone = m_store.empty() || (m_store.size() == 1 && has(name));
        if (alone) return;
        if (array.size_major() != size_major()) {
            raise<ValueError>("array \"%s\" has major size %d, the dataset's arrays have %d", name,
                              array.size_major(), size_major());
        }
    }

    void Dataset::put(const std::string& name, std::shared_ptr<Array> array) {
        auto it = lower_bound(m_store, name);
        if (it != m_store.end() && view(it->name) == name) {
            // Only the pointer is replaced; holders of the old array keep it unchanged.
            it->array = std::move(array);
            return;
        }
        // The position is kept as an index because the reserve below may invalidate the iterator.
        const size_t at = size_t(it - m_store.begin());
        const size_t size = m_store.size();
        // Small datasets grow one entry at a time to save memory, larger ones double: a full store
        // of 3 goes to 4, one of 8 to 16.
        if (size == m_store.capacity()) m_store.reserve(size < 8 ? size + 1 : 2 * size);
        m_store.insert(m_store.begin() + at,
                       Entry{boost::container::string(name.data(), name.size()), std::move(array)});
    }

    void Dataset::add(const std::string& name, const Array& array) {
        own();
        check_major(name, array);
        put(name, std::make_shared<Array>(array));
    }

    void Dataset::add(const std::string& name, Array&& array) {
        own();
        check_major(name, array);
        put(name, std::make_shared<Array>(std::move(array)));
    }

    std::shared_ptr<const Array> Dataset::get(const std::string& name) const {
        if (!m_rows) {
            const Entry* one = find(name);
            return one ? one->array : nullptr;
        }
        // This const call may fill m_store, so concurrent readers must be kept out. All views of
        // the same shared dataset use this one lock.
        std::lock_guard<std::mutex> guard(m_rows->lock);
        if (m_store.empty()) m_store = kept_views();
        auto it = lower_bound(m_store, name);
        return it != m_store.end() && view(it->name) == name ? it->array : nullptr;
    }

    // Builds an array for each entry that points into the shared bytes and holds the shared
    // dataset, so a returned array may outlive the view it came from. The caller must have the
    // lock.
    Dataset::store_t Dataset::kept_views() const {
        store_t ret;
        ret.reserve(m_rows->whole.m_store.size());
        for (const auto& one : m_rows->whole.m_store) {
            const Array& all = *one.array;
            std::shared_ptr<Array> part;
            if (!all.rank()) {
                // An array without dimensions has no rows to select and is taken whole.
                part = std::make_shared<Array>(all);
            }
            else {
                const size_t row = all.size_major() ? all.size_bytes() / all.size_major() : 0;
                Array::shape_t shape = all.shape();
                shape[0] = m_count;
                // With 24 bytes per row and m_start at 2, the view begins 48 bytes in.
                const std::byte* bytes = all.bytes() ? all.bytes() + m_start * row : nullptr;
                part =
                    std::make_shared<Array>(bytes, all.dtype(), all.element_size(), shape, *m_rows);
                // The mutable accessor allocates, so it is used only when there is metadata to
                // copy.
                if (!all.metadata().isNull()) part->metadata() = all.metadata();
            }
            ret.push_back(Entry{one.name, std::move(part)});
        }
        return ret;
    }

    std::shared_ptr<Array> Dataset::get(const std::string& name) {
        // The caller may write through the result, so a view gets its own copy first and the
        // shared rows stay as they are.
        own();
        const Entry* one = find(name);
        return one ? one->array : nullptr;
    }

    Dataset::name_list_t Dataset::keys() const {
        name_list_t ret;
        ret.reserve(entries().size());
        for (const auto& one : entries())
            ret.emplace_back(one.name.data(), one.name.size());
        return ret;
    }

    void Dataset::append(const Dataset& other) {
        own();
        if (other.m_rows) {
            // Slicing the whole dataset yields an ordinary one, so this recursion goes one level
            // deep.
            append(other.m_rows->whole.slice(other.m_start, other.m_count));
            return;
        }
        // Build every appended array first so a failure leaves this dataset unchanged.
        store_t grown;
        grown.reserve(other.m_store.size());
        if (m_store.empty()) {
            for (const auto& one : other.m_store) {
                auto copy = std::make_shared<Array>(*one.array);
                // Copying a viewing array gives another view, so the bytes are made this dataset's
                // own here.
                copy->assure_owned();
                grown.push_back(Entry{one.name, std::move(copy)});
            }
            m_store = std::move(grown);
            return;
        }
        // Both stores are sorted by name, so comparing them position by position is enough.
        const bool same =
            m_store.size() == other.m_store.size() &&
            std::equal(m_store.begin(), m_store.end(), other.m_store.begin(),
                       [](const Entry& a, const Entry& b) { return a.name == b.name; });
        if (!same) {
            raise<ValueError>("cannot append a dataset with other array names");
        }
        for (size_t ind = 0; ind < m_store.size(); ++ind) {
            const Entry& mine = m_store[ind];
            // Growing a copy also means that arrays handed out earlier by get keep their old rows.
            auto one = std::make_shared<Array>(*mine.array);
            try {
                one->append(*other.m_store[ind].array);
            }
            catch (ValueError& err) {
                raise<ValueError>("cannot append array \"%s\": %s", std::string(view(mine.name)),
                                  error_message(err));
            }
            grown.push_back(Entry{mine.name, std::move(one)});
        }
        m_store = std::move(grown);
    }

    // The result owns its rows. For a view, start counts from the view's first row: slice(5, 10)
    // of a view starting at row 100 copies rows 105 to 114.
    Dataset Dataset::slice(size_t start, size_t count) const {
        if (m_rows) {
            // The range is checked against the view here, as the whole dataset would accept rows
            // beyond the view's end.
            if (start > m_count || count > m_count - start) {
                raise<ValueError>("slice [%d, %d) runs past the major size %d", start,
                                  start + count, m_count);
            }
            return m_rows->whole.slice(m_start + start, count);
        }
        Dataset ret;
        if (m_metadata) ret.m_metadata = std::make_unique<metadata_t>(*m_metadata);
        ret.m_store.reserve(m_store.size());
        for (const auto& one : m_store) {
            ret.add(std::string(view(one.name)), one.array->slice(start, count));
        }
        return ret;
    }

    Dataset::Rows::Rows(Dataset&& whole) {
        // The shared dataset must not itself be a view, because entries and kept_views read its
        // m_store directly.
        whole.own();
        const auto* shared = new Shared(std::move(whole));
        shared->hold();
        m_shared = shared;
    }

    Dataset::Rows::Rows(const Rows& other) : m_shared(other.m_shared) { m_shared->hold(); }

    Dataset::Rows& Dataset::Rows::operator=(const Rows& other) {
        // Holding before dropping keeps the shared dataset alive on self-assignment.
        other.m_shared->hold();
        m_shared->drop();
        m_shared = other.m_shared;
        return *this;
    }

    Dataset::Rows::~Rows() { m_shared->drop(); }

    const Dataset& Dataset::Rows::whole() const { return m_shared->whole; }

    Dataset Dataset::Rows::rows(size_t start, size_t count) const {
        const size_t major = m_shared->whole.size_major();
        if (start > major || count > major - start) {
            raise<ValueError>("rows [%d, %d) run past the major size %d", start, start + count,
                              major);
        }
        constexpr size_t reach = std::numeric_limits<std::uint32_t>::max();
        // A view stores start and count in 32 bits, so a range beyond that is copied instead.
        if (start > reach || count > reach) return m_shared->whole.slice(start, count);
        Dataset ret;
        m_shared->hold();
        ret.m_rows = m_shared;
        ret.m_start = std::uint32_t(start);
        ret.m_count = std::uint32_t(count);
        return ret;
    }

} // namespace Veltrane::PointCloud
