#include "VeltraneUtil/PointCloudDataset.h"

#include <algorithm>
#include <string_view>

namespace Veltrane::PointCloud {

    namespace {
        std::string_view view(const boost::container::string& str) {
            return std::string_view(str.data(), str.size());
        }

        template <typename Store> auto lower_bound(Store& store, std::string_view name) {
            return std::lower_bound(
                store.begin(), store.end(), name,
                [](const auto& one, std::string_view key) { return view(one.name) < key; });
        }
    } // namespace

    Dataset::Dataset(const Dataset& other) {
        m_store.reserve(other.m_store.size());
        for (const auto& one : other.m_store) {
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

    Dataset::metadata_t& Dataset::metadata() {
        if (!m_metadata) m_metadata = std::make_unique<metadata_t>();
        return *m_metadata;
    }

    const Dataset::Entry* Dataset::find(const std::string& name) const {
        auto it = lower_bound(m_store, name);
        return it != m_store.end() && view(it->name) == name ? &*it : nullptr;
    }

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
            it->array = std::move(array);
            return;
        }
        const size_t at = size_t(it - m_store.begin());
        const size_t size = m_store.size();
        if (size == m_store.capacity()) m_store.reserve(size < 8 ? size + 1 : 2 * size);
        m_store.insert(m_store.begin() + at,
                       Entry{boost::container::string(name.data(), name.size()), std::move(array)});
    }

    void Dataset::add(const std::string& name, const Array& array) {
        check_major(name, array);
        put(name, std::make_shared<Array>(array));
    }

    void Dataset::add(const std::string& name, Array&& array) {
        check_major(name, array);
        put(name, std::make_shared<Array>(std::move(array)));
    }

    std::shared_ptr<const Array> Dataset::get(const std::string& name) const {
        const Entry* one = find(name);
        return one ? one->array : nullptr;
    }

    std::shared_ptr<Array> Dataset::get(const std::string& name) {
        const Entry* one = find(name);
        return one ? one->array : nullptr;
    }

    Dataset::name_list_t Dataset::keys() const {
        name_list_t ret;
        ret.reserve(m_store.size());
        for (const auto& one : m_store)
            ret.emplace_back(one.name.data(), one.name.size());
        return ret;
    }

    void Dataset::append(const Dataset& other) {
        // Build every appended array first so a failure leaves this dataset unchanged.
        store_t grown;
        grown.reserve(other.m_store.size());
        if (m_store.empty()) {
            for (const auto& one : other.m_store) {
                auto copy = std::make_shared<Array>(*one.array);
                copy->assure_owned();
                grown.push_back(Entry{one.name, std::move(copy)});
            }
            m_store = std::move(grown);
            return;
        }
        const bool same =
            m_store.size() == other.m_store.size() &&
            std::equal(m_store.begin(), m_store.end(), other.m_store.begin(),
                       [](const Entry& a, const Entry& b) { return a.name == b.name; });
        if (!same) {
            raise<ValueError>("cannot append a dataset with other array names");
        }
        for (size_t ind = 0; ind < m_store.size(); ++ind) {
            const Entry& mine = m_store[ind];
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

    Dataset Dataset::slice(size_t start, size_t count) const {
        Dataset ret;
        if (m_metadata) ret.m_metadata = std::make_unique<metadata_t>(*m_metadata);
        ret.m_store.reserve(m_store.size());
        for (const auto& one : m_store) {
            ret.add(std::string(view(one.name)), one.array->slice(start, count));
        }
        return ret;
    }

} // namespace Veltrane::PointCloud
