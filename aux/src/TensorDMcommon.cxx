/*
 * Keeps tensors in the order they were added, with one lookup by the "datapath" and one by the
 * "datatype" of their metadata, and builds tensors that carry just metadata and sets from tensor
 * vectors. Both lookups store positions in the list, so the list must only be appended to. The
 * pair forms of at and get combine the two lookups and differ in how a miss ends: at raises
 * KeyError, get returns the caller's default.
 */
#include "VeltraneAux/TensorDMcommon.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneUtil/Exceptions.h"

namespace Veltrane::Aux::TensorDM {

    TensorIndex::TensorIndex() {}
    TensorIndex::TensorIndex(const ITensor::vector& tens) { add(tens); }

    void TensorIndex::add(const ITensor::pointer& ten) {
        Configuration holder;
        // `md` may refer to `holder`, so `holder` has to stay in scope for as long as `md` is
        // read.
        const Configuration& md = metadata_of(*ten, holder);
        // Both conversions happen before anything changes, so a bad value leaves the index as it
        // was.
        std::string datapath = md["datapath"].asString();
        std::string datatype = md["datatype"].asString();
        const size_t pos = m_tens.size();
        // Duplicates are treated differently in the two maps: after adding A and then B with equal
        // metadata, the datapath leads to B, the newest, and the datatype to A, the oldest. A
        // stays in the list either way.
        m_path2ind.insert_or_assign(std::move(datapath), pos);
        m_type2ind.try_emplace(std::move(datatype), pos);
        m_tens.push_back(ten);
    }

    void TensorIndex::add(const ITensor::vector& tens) {
        m_tens.reserve(m_tens.size() + tens.size());
        m_path2ind.reserve(m_path2ind.size() + tens.size());
        for (const auto& ten : tens)
            add(ten);
    }

    ITensor::pointer TensorIndex::at(const std::string& datapath) const {
        auto it = m_path2ind.find(datapath);
        if (it == m_path2ind.end()) {
            raise<KeyError>("no tensor at datapath \"%s\"", datapath);
        }
        return m_tens[it->second];
    }

    ITensor::pointer TensorIndex::at_of(const std::string& datatype) const {
        auto it = m_type2ind.find(datatype);
        if (it == m_type2ind.end()) {
            raise<KeyError>("no tensor of datatype \"%s\"", datatype);
        }
        return m_tens[it->second];
    }

    ITensor::pointer TensorIndex::at(const std::string& datapath,
                                     const std::string& datatype) const {
        // An empty datapath means that any path will do, so the first tensor added with the
        // datatype is taken.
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
        auto it = m_path2ind.find(datapath);
        return it == m_path2ind.end() ? def : m_tens[it->second];
    }

    ITensor::pointer TensorIndex::get_of(const std::string& datatype, ITensor::pointer def) const {
        auto it = m_type2ind.find(datatype);
        return it == m_type2ind.end() ? def : m_tens[it->second];
    }

    ITensor::pointer TensorIndex::get(const std::string& datapath, const std::string& datatype,
                                      ITensor::pointer def) const {
        if (datapath.empty()) {
            return get_of(datatype, def);
        }
        // Null is passed here instead of `def`, so that the default is returned as given and is
        // not itself tested for its datatype.
        auto ten = get(datapath, nullptr);
        Configuration holder;
        if (!ten || metadata_of(*ten, holder)["datatype"].asString() != datatype) {
            return def;
        }
        return ten;
    }

    // The result refers to the tensor's own metadata, to a static null value or to `holder`. It
    // must not be used after either argument is gone, nor after `holder` is reused for another
    // tensor.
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
