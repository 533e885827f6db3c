#pragma once

#include "VeltraneIface/ITensorSet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Aux::TensorDM {

    /// Finds tensors by "datapath" (the last added wins) and by "datatype" (the first
    /// added wins). Shares ownership of the tensors; never removes or reorders them. Null
    /// entries (a tensor set's missing tensors) are skipped.
    class TensorIndex {
      public:
        TensorIndex();
        explicit TensorIndex(const ITensor::vector& tens);

        void add(const ITensor::pointer& ten);
        void add(const ITensor::vector& tens);

        /// The tensor at the datapath; KeyError if none.
        ITensor::pointer at(const std::string& datapath) const;
        /// The first tensor of the datatype; KeyError if none.
        ITensor::pointer at_of(const std::string& datatype) const;
        /// The tensor at the datapath, which must be of the datatype; with an empty
        /// datapath, the first tensor of the datatype. KeyError on failure.
        ITensor::pointer at(const std::string& datapath, const std::string& datatype) const;

        ITensor::pointer get(const std::string& datapath, ITensor::pointer def = nullptr) const;
        ITensor::pointer get_of(const std::string& datatype, ITensor::pointer def = nullptr) const;
        ITensor::pointer get(const std::string& datapath, const std::string& datatype,
                             ITensor::pointer def) const;

        /// The tensor at the datapath, or null. Does not share ownership: the tensor lives as
        /// long as the index. For readers that look up many tensors.
        const ITensor* find(std::string_view datapath) const;

        /// Hint that the datapath is to be looked up soon: pulls its place in the index into
        /// the cache, so that readers of many tensors can overlap the memory accesses.
        void prefetch(std::string_view datapath) const;

        /// Every tensor in the order added.
        const ITensor::vector& tensors() const { return m_tens; }

      private:
        /// Open-addressing hash table from string keys to tensor positions. Keys are views
        /// into strings that outlive the table's owner (tensor metadata or m_owned); entries
        /// are kept in insertion order in flat arrays so that filling and probing touch few
        /// cache lines.
        class KeyTable {
          public:
            void reserve(size_t nkeys);
            /// Position stored for the key, or npos.
            size_t find(std::string_view key, size_t hash) const;
            /// Store pos under key; an existing key keeps its position unless replace.
            void insert(std::string_view key, size_t hash, size_t pos, bool replace);
            /// Pull the slot a key hashes to into the cache.
            void prefetch(size_t hash) const;

            static constexpr size_t npos = size_t(-1);

          private:
            struct Slot {
                uint32_t tag;   // upper hash bits, to skip most foreign keys unread
                uint32_t entry; // into the entry arrays, or empty
            };
            static constexpr uint32_t empty = uint32_t(-1);
            void rehash(size_t nslots);

            std::vector<Slot> m_slots; // size zero or a power of two, at most half full
            std::vector<std::string_view> m_keys;
            std::vector<size_t> m_hashes;
            std::vector<size_t> m_pos;
        };

        /// The keys of a simple tensor whose "datapath" and "datatype" are strings.
        struct ViewKeys {
            std::string_view path, type;
            size_t path_hash{0}, type_hash{0};
        };
        /// Fill keys from a simple tensor's metadata without throwing; false if it has no
        /// such string keys.
        static bool view_keys(const ITensor& ten, ViewKeys& keys);
        /// Index ten at the next position under keys.
        void add_keys(const ITensor::pointer& ten, const ViewKeys& keys);

        ITensor::vector m_tens;
        KeyTable m_paths, m_types;
        // Keys that are not views into simple tensor metadata. Shared so that a copied index
        // keeps its views valid.
        std::vector<std::shared_ptr<const std::string>> m_owned;
    };

    /// The metadata of a tensor: a reference to a simple tensor's own metadata, else a copy
    /// kept in holder. Readers of many tensors use it to avoid copying every object.
    const Configuration& metadata_of(const ITensor& ten, Configuration& holder);

    /// A metadata-only tensor whose metadata is md with "datatype" and "datapath" set.
    ITensor::pointer make_metadata_tensor(const std::string& datatype, const std::string& datapath,
                                          Configuration md = Json::objectValue);

    /// A tensor set sharing a new copy of the tensor pointers.
    ITensorSet::pointer as_tensorset(const ITensor::vector& tens, int ident = 0,
                                     const Configuration& tsetmd = Json::objectValue);

} // namespace Veltrane::Aux::TensorDM
