#include "VeltraneAux/TensorDMcommon.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneUtil/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace Veltrane::Aux::TensorDM {

    namespace {
        size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

        /// The string of a metadata value: a view of it when view is set and it is a string,
        /// else its conversion, kept alive by owned.
        std::string_view key_of(const Configuration& val, bool view,
                                std::shared_ptr<const std::string>& owned) {
            const char *beg = nullptr, *end = nullptr;
            if (view && val.isString() && val.getString(&beg, &end)) {
                return std::string_view(beg, size_t(end - beg));
            }
            owned = std::make_shared<const std::string>(val.asString());
            return *owned;
        }

        // How many tensors ahead of the one being indexed to pull into the cache.
        constexpr size_t prefetch_ahead = 8;
    } // namespace

    void TensorIndex::KeyTable::reserve(size_t nkeys) {
        m_keys.reserve(nkeys);
        m_hashes.reserve(nkeys);
        m_pos.reserve(nkeys);
        size_t nslots = 16;
        while (nslots < 2 * nkeys)
            nslots *= 2;
        if (nslots > m_slots.size()) rehash(nslots);
    }

    void TensorIndex::KeyTable::rehash(size_t nslots) {
        m_slots.assign(nslots, Slot{0, empty});
        const size_t mask = nslots - 1;
        for (size_t entry = 0; entry < m_hashes.size(); ++entry) {
            const size_t hash = m_hashes[entry];
            size_t at = hash & mask;
            while (m_slots[at].entry != empty)
                at = (at + 1) & mask;
            m_slots[at] = Slot{uint32_t(hash >> 32), uint32_t(entry)};
        }
    }

    size_t TensorIndex::KeyTable::find(std::string_view key, size_t hash) const {
        if (m_slots.empty()) return npos;
        const size_t mask = m_slots.size() - 1;
        const uint32_t tag = uint32_t(hash >> 32);
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot slot = m_slots[at];
            if (slot.entry == empty) return npos;
            if (slot.tag == tag && m_keys[slot.entry] == key) return m_pos[slot.entry];
        }
    }

    void TensorIndex::KeyTable::insert(std::string_view key, size_t hash, size_t pos,
                                       bool replace) {
        if (2 * (m_keys.size() + 1) > m_slots.size()) {
            rehash(m_slots.empty() ? 16 : 2 * m_slots.size());
        }
        const size_t mask = m_slots.size() - 1;
        const uint32_t tag = uint32_t(hash >> 32);
        size_t at = hash & mask;
        for (; m_slots[at].entry != empty; at = (at + 1) & mask) {
            const Slot slot = m_slots[at];
            if (slot.tag == tag && m_keys[slot.entry] == key) {
                if (replace) {
                    m_keys[slot.entry] = key;
                    m_pos[slot.entry] = pos;
                }
                return;
            }
        }
        if (m_keys.size() >= empty) raise<ValueError>("too many tensors to index");
        m_keys.push_back(key);
        m_hashes.push_back(hash);
        m_pos.push_back(pos);
        m_slots[at] = Slot{tag, uint32_t(m_keys.size() - 1)};
    }

    void TensorIndex::KeyTable::prefetch(size_t hash) const {
        if (!m_slots.empty()) __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
    }

    TensorIndex::TensorIndex() {}
    TensorIndex::TensorIndex(const ITensor::vector& tens) { add(tens); }

    void TensorIndex::add(const ITensor::pointer& ten) {
        if (!ten) return; // a missing tensor, as a packer with an idle port makes
        // Keys of simple tensors are views into their metadata, which is fixed once published
        // and kept alive by m_tens.
        const bool view = dynamic_cast<const SimpleTensor*>(ten.get()) != nullptr;
        Configuration holder;
        const Configuration& md = metadata_of(*ten, holder);
        // Both conversions happen before anything changes, so a bad value leaves the index as it
        // was.
        std::shared_ptr<const std::string> own_path, own_type;
        const std::string_view datapath = key_of(md["datapath"], view, own_path);
        const std::string_view datatype = key_of(md["datatype"], view, own_type);
        const size_t pos = m_tens.size();
        m_tens.push_back(ten);
        if (own_path) m_owned.push_back(std::move(own_path));
        if (own_type) m_owned.push_back(std::move(own_type));
        m_paths.insert(datapath, hash_of(datapath), pos, true);
        m_types.insert(datatype, hash_of(datatype), pos, false);
    }

    bool TensorIndex::view_keys(const ITensor& ten, ViewKeys& keys) {
        const auto* simple = dynamic_cast<const SimpleTensor*>(&ten);
        const Configuration* md = simple ? simple->metadata_view() : nullptr;
        if (!md || !md->isObject()) return false;
        auto view_of = [md](const char* key, std::string_view& out) {
            const Configuration* val = md->find(key, key + std::strlen(key));
            const char *beg = nullptr, *end = nullptr;
            if (!val || !val->isString() || !val->getString(&beg, &end)) return false;
            out = std::string_view(beg, size_t(end - beg));
            return true;
        };
        if (!view_of("datapath", keys.path) || !view_of("datatype", keys.type)) return false;
        keys.path_hash = hash_of(keys.path);
        keys.type_hash = hash_of(keys.type);
        return true;
    }

    void TensorIndex::add_keys(const ITensor::pointer& ten, const ViewKeys& keys) {
        const size_t pos = m_tens.size();
        m_tens.push_back(ten);
        m_paths.insert(keys.path, keys.path_hash, pos, true);
        m_types.insert(keys.type, keys.type_hash, pos, false);
    }

    void TensorIndex::add(const ITensor::vector& tens) {
        const size_t ntens = tens.size();
        m_tens.reserve(m_tens.size() + ntens);
        m_paths.reserve(m_tens.size() + ntens);
        // A pipeline over the tensors: the tensor object 2D ahead is pulled into the cache,
        // the keys of the one D ahead are read and their table slot pulled in, and the
        // current one is inserted. Tensors without plain string keys take the general path.
        constexpr size_t depth = prefetch_ahead;
        ViewKeys ring[depth];
        bool ready[depth] = {};
        auto stage = [&](size_t ind) {
            auto& keys = ring[ind % depth];
            ready[ind % depth] = tens[ind] && view_keys(*tens[ind], keys);
            if (ready[ind % depth]) m_paths.prefetch(keys.path_hash);
        };
        for (size_t ind = 0; ind < std::min(depth, ntens); ++ind)
            stage(ind);
        for (size_t ind = 0; ind < ntens; ++ind) {
            if (ind + 2 * depth < ntens) __builtin_prefetch(tens[ind + 2 * depth].get());
            if (!tens[ind]) {
                // skipped
            }
            else if (ready[ind % depth]) {
                add_keys(tens[ind], ring[ind % depth]);
            }
            else {
                add(tens[ind]);
            }
            if (ind + depth < ntens) stage(ind + depth);
        }
    }

    void TensorIndex::prefetch(std::string_view datapath) const {
        m_paths.prefetch(hash_of(datapath));
    }

    const ITensor* TensorIndex::find(std::string_view datapath) const {
        const size_t pos = m_paths.find(datapath, hash_of(datapath));
        return pos == KeyTable::npos ? nullptr : m_tens[pos].get();
    }

    ITensor::pointer TensorIndex::at(const std::string& datapath) const {
        const size_t pos = m_paths.find(datapath, hash_of(datapath));
        if (pos == KeyTable::npos) {
            raise<KeyError>("no tensor at datapath \"%s\"", datapath);
        }
        return m_tens[pos];
    }

    ITensor::pointer TensorIndex::at_of(const std::string& datatype) const {
        const size_t pos = m_types.find(datatype, hash_of(datatype));
        if (pos == KeyTable::npos) {
            raise<KeyError>("no tensor of datatype \"%s\"", datatype);
        }
        return m_tens[pos];
    }

    ITensor::pointer TensorIndex::at(const std::string& datapath,
                                     const std::string& datatype) const {
        if (datapath.empty()) {
            return at_of(datatype);
        }
        auto ten = at(datapath);
        Configuration holder;
        if (metadata_of(*ten, holder)["datatype"].asString() != datatype) {
            raise<KeyError>("tensor at datapath \"%s\" is not of datatype \"%s\"", datapath,
                            datatype);
        }
        return ten;
    }

    ITensor::pointer TensorIndex::get(const std::string& datapath, ITensor::pointer def) const {
        const size_t pos = m_paths.find(datapath, hash_of(datapath));
        return pos == KeyTable::npos ? def : m_tens[pos];
    }

    ITensor::pointer TensorIndex::get_of(const std::string& datatype, ITensor::pointer def) const {
        const size_t pos = m_types.find(datatype, hash_of(datatype));
        return pos == KeyTable::npos ? def : m_tens[pos];
    }

    ITensor::pointer TensorIndex::get(const std::string& datapath, const std::string& datatype,
                                      ITensor::pointer def) const {
        if (datapath.empty()) {
            return get_of(datatype, def);
        }
        auto ten = get(datapath, nullptr);
        Configuration holder;
        if (!ten || metadata_of(*ten, holder)["datatype"].asString() != datatype) {
            return def;
        }
        return ten;
    }

    const Configuration& metadata_of(const ITensor& ten, Configuration& holder) {
        static const Configuration null;
        if (const auto* simple = dynamic_cast<const SimpleTensor*>(&ten)) {
            const Configuration* md = simple->metadata_view();
            return md ? *md : null;
        }
        holder = ten.metadata();
        return holder;
    }

    ITensor::pointer make_metadata_tensor(const std::string& datatype, const std::string& datapath,
                                          Configuration md) {
        md["datatype"] = datatype;
        md["datapath"] = datapath;
        return std::make_shared<SimpleTensor>(md);
    }

    ITensorSet::pointer as_tensorset(const ITensor::vector& tens, int ident,
                                     const Configuration& tsetmd) {
        auto shared = std::make_shared<const ITensor::vector>(tens);
        return std::make_shared<SimpleTensorSet>(ident, tsetmd, shared);
    }

} // namespace Veltrane::Aux::TensorDM
