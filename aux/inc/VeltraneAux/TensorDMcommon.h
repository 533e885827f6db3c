#pragma once

#include "VeltraneIface/ITensorSet.h"

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Veltrane::Aux::TensorDM {

    /// Finds tensors by "datapath" (the last added wins) and by "datatype" (the first
    /// added wins). Shares ownership of the tensors; never removes or reorders them. Null
    /// entries (a tensor set's missing tensors) are skipped. The index keeps its own copy of
    /// every key, so it stays valid whatever happens to the tensors' metadata later.
    class TensorIndex {
      public:
        TensorIndex();
        explicit TensorIndex(const ITensor::vector& tens);

        /// Index one tensor. ValueError, leaving the index unchanged, when its metadata is
        /// neither null nor an object or its "datapath" or "datatype" is an array or object.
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
        const ITensor* find(const std::string& datapath) const;
        /// The position in tensors() of the tensor at the datapath, or npos.
        size_t position(const std::string& datapath) const;
        static constexpr size_t npos = size_t(-1);

        /// Every tensor in the order added.
        const ITensor::vector& tensors() const { return m_tens; }

      private:
        /// The datatype of the tensor at pos, as the index read it.
        const std::string& datatype_at(size_t pos) const { return m_types[pos]; }

        ITensor::vector m_tens;
        std::unordered_map<std::string, size_t> m_path2ind;
        std::unordered_map<std::string, size_t> m_type2ind;
        std::vector<std::string> m_types; // the datatype of each tensor, by position
    };

    /// Short JSON text of a value for messages, cut to about 64 characters.
    std::string json_excerpt(const Configuration& val);

    /// The "dpre" datapath pattern of a component compiled with the ECMAScript grammar.
    /// ValueError naming the component and the pattern when the pattern is invalid, longer
    /// than max_length, holds a number of more than 6 digits or nests groups deeper than 16:
    /// the compiler recurses per nesting level and overflows on long counts.
    std::regex compile_dpre(const std::string& component, const std::string& dpre,
                            size_t max_length);

    /// Checked readers of metadata from outside input: the value under key of md (absent or
    /// null gives def); ValueError naming the key, where (a datapath) and the value when md
    /// is not an object or null, or the value has another JSON type or lies out of range.
    int md_int(const Configuration& md, const char* key, const std::string& where, int def = 0);
    double md_real(const Configuration& md, const char* key, const std::string& where,
                   double def = 0.0);
    /// A string, number or bool as text (jsoncpp's asString).
    std::string md_string(const Configuration& md, const char* key, const std::string& where,
                          const std::string& def = "");
    /// The strings of an array under key (absent or null gives none).
    std::vector<std::string> md_strings(const Configuration& md, const char* key,
                                        const std::string& where);
    /// md itself when it is an object; an empty object for null; else ValueError.
    const Configuration& md_object(const Configuration& md, const std::string& where);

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
