#pragma once

#include "VeltraneIface/ITensorSet.h"

#include <string>
#include <unordered_map>

namespace Veltrane::Aux::TensorDM {

    /// Finds tensors by "datapath" (the last added wins) and by "datatype" (the first
    /// added wins). Shares ownership of the tensors; never removes or reorders them.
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

        /// Every tensor in the order added.
        const ITensor::vector& tensors() const { return m_tens; }

      private:
        ITensor::vector m_tens;
        std::unordered_map<std::string, size_t> m_path2ind;
        std::unordered_map<std::string, size_t> m_type2ind;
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
