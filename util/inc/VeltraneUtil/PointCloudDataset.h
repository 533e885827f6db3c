#pragma once

#include "VeltraneUtil/PointCloudArray.h"

#include <boost/container/options.hpp>
#include <boost/container/string.hpp>
#include <boost/container/vector.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Veltrane::PointCloud {

    /// Named arrays that share one major size, with JSON metadata. Names are kept in
    /// sorted order.
    ///
    /// A dataset may also be a view of rows of a shared dataset (Rows::rows), which it keeps
    /// alive: its const accessors read the shared rows in place, get() handing out kept
    /// views of them, made at the first call and then the same while the dataset lives; any
    /// non-const access first gives it its own copies. Const access is thread-safe.
    class Dataset {
      public:
        using name_list_t = std::vector<std::string>;
        using metadata_t = Configuration;
        class Rows;

        Dataset() = default;
        /// Deep copy: the arrays are copied (views stay views, a view of rows stays one).
        Dataset(const Dataset& other);
        Dataset& operator=(const Dataset& other);
        Dataset(Dataset&& other) noexcept;
        Dataset& operator=(Dataset&& other) noexcept;
        ~Dataset();

        /// Add (or replace) an array. ValueError when its major size differs from that of
        /// the dataset's other arrays.
        void add(const std::string& name, const Array& array);
        void add(const std::string& name, Array&& array);

        bool has(const std::string& name) const { return find(name) != nullptr; }
        /// The named array, or null when there is none; for a view of rows, a kept view of
        /// its rows of the array.
        std::shared_ptr<const Array> get(const std::string& name) const;
        std::shared_ptr<Array> get(const std::string& name);
        /// The array names in sorted order.
        name_list_t keys() const;
        bool empty() const { return entries().empty(); }
        size_t size() const { return entries().size(); }

        /// The common major size of the arrays; 0 without arrays.
        size_t size_major() const {
            if (m_rows) return m_count;
            return m_store.empty() ? 0 : m_store.front().array->size_major();
        }

        /// True for a view of rows of a shared dataset.
        bool is_rows_view() const { return m_rows != nullptr; }

        /// Append the rows of another dataset with the same array names, element types and
        /// minor extents; into a dataset without arrays, copies of the other's arrays are
        /// added. ValueError on a mismatch, leaving this dataset unchanged.
        void append(const Dataset& other);

        /// A new dataset of copies of the rows [start, start + count) of every array, with
        /// a copy of the metadata. ValueError when the rows run past the major size.
        Dataset slice(size_t start, size_t count) const;

        /// The metadata; null until set. Const access of unset metadata gives a shared null
        /// value, non-const access creates the dataset's own.
        const metadata_t& metadata() const;
        metadata_t& metadata();

      private:
        // Few arrays per dataset: a sorted vector, grown one entry at a time while small,
        // of names in a string type whose short strings take less room.
        struct Entry {
            boost::container::string name;
            std::shared_ptr<Array> array;
        };
        using store_t = boost::container::vector<
            Entry, void,
            boost::container::vector_options_t<boost::container::stored_size<std::uint32_t>>>;

        struct Shared;

        const store_t& entries() const;
        /// The kept views of a view of rows, one per array.
        store_t kept_views() const;
        /// Make a view of rows a dataset of its own copies.
        void own();
        const Entry* find(const std::string& name) const;
        void check_major(const std::string& name, const Array& array) const;
        void put(const std::string& name, std::shared_ptr<Array> array);

        // The arrays; in a view of rows, the kept views that get() hands out, made under the
        // shared dataset's lock.
        mutable store_t m_store;
        std::unique_ptr<metadata_t> m_metadata;
        // A view of the rows [m_start, m_start + m_count) of a shared dataset.
        const Shared* m_rows{nullptr};
        std::uint32_t m_start{0}, m_count{0};
    };

    /// A dataset whose rows datasets view in place (a view keeps it alive); it does not
    /// change. Copies share it.
    class Dataset::Rows {
      public:
        explicit Rows(Dataset&& whole);
        Rows(const Rows& other);
        Rows& operator=(const Rows& other);
        ~Rows();

        const Dataset& whole() const;
        /// The rows [start, start + count) as a view; ValueError when they run past the
        /// major size. Rows beyond the reach of a view's 32-bit counts are copied.
        Dataset rows(size_t start, size_t count) const;

      private:
        const Shared* m_shared;
    };

} // namespace Veltrane::PointCloud
