#include "VeltraneUtil/PointCloudDataset.h"

namespace Veltrane::PointCloud {

    Dataset::Dataset(const Dataset& other)
        : m_size_major(other.m_size_major), m_metadata(other.m_metadata) {
        for (const auto& [name, arr] : other.m_store) {
            m_store[name] = std::make_shared<Array>(*arr);
        }
    }

    Dataset& Dataset::operator=(const Dataset& other) {
        if (this != &other) {
            Dataset tmp(other);
            *this = std::move(tmp);
        }
        return *this;
    }

    void Dataset::check_major(const std::string& name, const Array& array) const {
        const bool alone = m_store.empty() || (m_store.size() == 1 && has(name));
        if (alone) return;
        if (array.size_major() != m_size_major) {
            raise<ValueError>("array \"%s\" has major size %d, the dataset's arrays have %d", name,
                              array.size_major(), m_size_major);
        }
    }

    void Dataset::add(const std::string& name, const Array& array) {
        check_major(name, array);
        m_store[name] = std::make_shared<Array>(array);
        m_size_major = array.size_major();
    }

    void Dataset::add(const std::string& name, Array&& array) {
        check_major(name, array);
        m_size_major = array.size_major();
        m_store[name] = std::make_shared<Array>(std::move(array));
    }

    std::shared_ptr<const Array> Dataset::get(const std::string& name) const {
        auto it = m_store.find(name);
        return it == m_store.end() ? nullptr : it->second;
    }

    std::shared_ptr<Array> Dataset::get(const std::string& name) {
        auto it = m_store.find(name);
        return it == m_store.end() ? nullptr : it->second;
    }

    Dataset::name_list_t Dataset::keys() const {
        name_list_t ret;
        ret.reserve(m_store.size());
        for (const auto& one : m_store)
            ret.push_back(one.first);
        return ret;
    }

    void Dataset::append(const Dataset& other) {
        if (m_store.empty()) {
            for (const auto& [name, arr] : other.m_store) {
                auto copy = std::make_shared<Array>(*arr);
                copy->assure_owned();
                m_store[name] = copy;
            }
            m_size_major = other.m_size_major;
            return;
        }
        if (other.keys() != keys()) {
            raise<ValueError>("cannot append a dataset with other array names");
        }
        // Build every appended array first so a failure leaves this dataset unchanged.
        std::map<std::string, std::shared_ptr<Array>> grown;
        for (const auto& [name, arr] : m_store) {
            auto one = std::make_shared<Array>(*arr);
            try {
                one->append(*other.m_store.at(name));
            }
            catch (ValueError& err) {
                raise<ValueError>("cannot append array \"%s\": %s", name, error_message(err));
            }
            grown[name] = one;
        }
        m_store = std::move(grown);
        m_size_major += other.m_size_major;
    }

    Dataset Dataset::slice(size_t start, size_t count) const {
        Dataset ret;
        ret.m_metadata = m_metadata;
        for (const auto& [name, arr] : m_store) {
            ret.add(name, arr->slice(start, count));
        }
        return ret;
    }

} // namespace Veltrane::PointCloud
