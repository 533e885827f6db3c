/*
 * Finds tensors by the "datapath" and "datatype" strings in their metadata and reads checked
 * values out of such metadata. The index gives a tensor a position as it is added; a lookup goes
 * from a string to that position and from there to the tensor. at() and at_of() raise KeyError on
 * a miss, while find(), position(), get() and get_of() report it through their return value. The
 * readers of single keys go through md_value(), so a missing key and a null value both end in the
 * caller's default, and a wrong type ends in a ValueError naming the key and the place.
 */
#include "VeltraneAux/TensorDMcommon.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstring>

namespace Veltrane::Aux::TensorDM {

    namespace {
        /// A key of the index: a string, number, bool or null as text (absent is "").
        std::string key_of(const Configuration& md, const char* key, size_t pos) {
            // The const operator[] gives null for a missing key without inserting it, and
            // asString() turns that null into "". A number is indexed by its text, 7 as "7"; an
            // array or object has no such text and is refused.
            const Configuration& val = md[key];
            if (val.isArray() || val.isObject()) {
                raise<ValueError>("tensor %d (datapath %s) has a \"%s\" that is not a string: %s",
                                  pos, json_excerpt(md["datapath"]), key, json_excerpt(val));
            }
            return val.asString();
        }
    } // namespace

    TensorIndex::TensorIndex() {}
    TensorIndex::TensorIndex(const ITensor::vector& tens) { add(tens); }

    // A null tensor takes no position, so positions can differ from those in the caller's vector:
    // adding A, null, B puts B at position 1. Null metadata is accepted and leaves both strings
    // empty.
    void TensorIndex::add(const ITensor::pointer& ten) {
        if (!ten) return; // a missing tensor, as a packer with an idle port makes
        Configuration holder;
        const Configuration& md = metadata_of(*ten, holder);
        const size_t pos = m_tens.size();
        if (!md.isNull() && !md.isObject()) {
            raise<ValueError>("tensor %d has metadata that is not an object: %s", pos,
                              json_excerpt(md));
        }
        // Both keys are read before any member changes, so a bad key raises with the index still
        // as it was.
        std::string datapath, datatype;
        if (md.isObject()) {
            datapath = key_of(md, "datapath", pos);
            datatype = key_of(md, "datatype", pos);
        }
        m_tens.push_back(ten);
        m_types.push_back(datatype);
        // Assignment lets a later tensor take over a datapath already present, while the emplace()
        // for the datatype does not overwrite an earlier entry. The tensor that lost its datapath
        // still keeps its position in m_tens.
        m_path2ind[std::move(datapath)] = pos;
        m_type2ind.emplace(std::move(datatype), pos);
    }

    void TensorIndex::add(const ITensor::vector& tens) {
        m_tens.reserve(m_tens.size() + tens.size());
        m_types.reserve(m_tens.size() + tens.size());
        m_path2ind.reserve(m_tens.size() + tens.size());
        for (const auto& ten : tens)
            add(ten);
    }

    size_t TensorIndex::position(const std::string& datapath) const {
        auto it = m_path2ind.find(datapath);
        return it == m_path2ind.end() ? npos : it->second;
    }

    // The returned pointer is borrowed: the index holds the owning pointer, so it must not be used
    // after the index and other owners are gone.
    const ITensor* TensorIndex::find(const std::string& datapath) const {
        auto it = m_path2ind.find(datapath);
        return it == m_path2ind.end() ? nullptr : m_tens[it->second].get();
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

    // With an empty datapath the datatype alone decides. Otherwise the datapath picks the tensor
    // and the datatype only confirms it; a mismatch raises instead of trying another tensor of
    // that type.
    ITensor::pointer TensorIndex::at(const std::string& datapath,
                                     const std::string& datatype) const {
        if (datapath.empty()) {
            return at_of(datatype);
        }
        auto it = m_path2ind.find(datapath);
        if (it == m_path2ind.end()) {
            raise<KeyError>("no tensor at datapath \"%s\"", datapath);
        }
        if (datatype_at(it->second) != datatype) {
            raise<KeyError>("tensor at datapath \"%s\" is not of datatype \"%s\"", datapath,
                            datatype);
        }
        return m_tens[it->second];
    }

    ITensor::pointer TensorIndex::get(const std::string& datapath, ITensor::pointer def) const {
        auto it = m_path2ind.find(datapath);
        return it == m_path2ind.end() ? def : m_tens[it->second];
    }

    ITensor::pointer TensorIndex::get_of(const std::string& datatype, ITensor::pointer def) const {
        auto it = m_type2ind.find(datatype);
        return it == m_type2ind.end() ? def : m_tens[it->second];
    }

    // Follows the same choice as the two-string at(), but a missing datapath and a tensor of
    // another datatype both give def.
    ITensor::pointer TensorIndex::get(const std::string& datapath, const std::string& datatype,
                                      ITensor::pointer def) const {
        if (datapath.empty()) {
            return get_of(datatype, def);
        }
        auto it = m_path2ind.find(datapath);
        if (it == m_path2ind.end() || datatype_at(it->second) != datatype) return def;
        return m_tens[it->second];
    }

    // Avoids copying the metadata of a SimpleTensor, which can be large. For other tensors the
    // copy is put in holder and the result refers to it, so holder must live as long as the
    // reference is used and must not be reused meanwhile.
    const Configuration& metadata_of(const ITensor& ten, Configuration& holder) {
        static const Configuration null;
        if (const auto* simple = dynamic_cast<const SimpleTensor*>(&ten)) {
            const Configuration* md = simple->metadata_view();
            return md ? *md : null;
        }
        holder = ten.metadata();
        return holder;
    }

    // Bounds the pattern before std::regex parses it, and turns a std::regex_error into a
    // ValueError that names the component.
    std::regex compile_dpre(const std::string& component, const std::string& dpre,
                            size_t max_length) {
        if (dpre.size() > max_length) {
            raise<ValueError>("%s: \"dpre\" of %d characters is longer than %d", component,
                              dpre.size(), max_length);
        }
        // The scan is purely textual. The digit count restarts at each non-digit, so "{12,345}"
        // has runs of 2 and 3 while "{1000000}" has 7 and is refused. Brackets are counted even
        // when escaped or inside a character class; a closing one at depth 0 is ignored so that
        // the unsigned depth cannot wrap.
        size_t depth = 0, digits = 0;
        for (char chr : dpre) {
            digits = chr >= '0' && chr <= '9' ? digits + 1 : 0;
            if (digits > 6) {
                raise<ValueError>("%s: \"dpre\" \"%s\" holds a number of more than 6 digits",
                                  component, dpre);
            }
            if (chr == '(' || chr == '[') ++depth;
            if ((chr == ')' || chr == ']') && depth) --depth;
            if (depth > 16) {
                raise<ValueError>("%s: \"dpre\" \"%s\" nests deeper than 16", component, dpre);
            }
        }
        try {
            return std::regex(dpre, std::regex::ECMAScript);
        }
        catch (const std::regex_error& err) {
            raise<ValueError>("%s: invalid \"dpre\" \"%s\": %s", component, dpre, err.what());
        }
    }

    // Keeps error messages short: text beyond 64 bytes is cut and "..." added, giving 67 at the
    // longest. A cut string loses its closing quote.
    std::string json_excerpt(const Configuration& val) {
        constexpr size_t most = 64;
        std::string text;
        if (val.isString()) {
            text = "\"" + val.asString() + "\"";
        }
        else if (val.isArray() || val.isObject()) {
            // asString() throws on arrays and objects, so these are written as JSON; the empty
            // indentation keeps the text on one line.
            Json::StreamWriterBuilder wb;
            wb["indentation"] = "";
            text = Json::writeString(wb, val);
        }
        else {
            text = val.isNull() ? "null" : val.asString();
        }
        if (text.size() > most) text = text.substr(0, most) + "...";
        return text;
    }

    namespace {
        // Null metadata, a missing key and a null value all give nullptr, which callers take as
        // "use the default". The object check comes first because find() is meant for objects.
        const Configuration* md_value(const Configuration& md, const char* key,
                                      const std::string& where) {
            if (md.isNull()) return nullptr;
            if (!md.isObject()) {
                raise<ValueError>("metadata of \"%s\" is not an object: %s", where,
                                  json_excerpt(md));
            }
            const Configuration* val = md.find(key, key + std::strlen(key));
            return val && !val->isNull() ? val : nullptr;
        }
        // Being noreturn, it lets the callers go on to convert the value right after their check.
        [[noreturn]] void bad_value(const char* key, const std::string& where, const char* want,
                                    const Configuration& val) {
            raise<ValueError>("metadata \"%s\" of \"%s\" must be %s, got %s", key, where, want,
                              json_excerpt(val));
        }
    } // namespace

    // isInt() also accepts a real with an integral value in range: 3.0 reads as 3, while 3.5 and
    // 2147483648 are refused.
    int md_int(const Configuration& md, const char* key, const std::string& where, int def) {
        const Configuration* val = md_value(md, key, where);
        if (!val) return def;
        if (!val->isInt()) bad_value(key, where, "an integer in int range", *val);
        return val->asInt();
    }

    double md_real(const Configuration& md, const char* key, const std::string& where, double def) {
        const Configuration* val = md_value(md, key, where);
        if (!val) return def;
        // The separate bool test keeps true from being read as 1.0, whether or not isNumeric()
        // counts it.
        if (!val->isNumeric() || val->isBool()) bad_value(key, where, "a number", *val);
        return val->asDouble();
    }

    // Numbers and bools are accepted as text, unlike in md_strings(), whose entries must be real
    // JSON strings.
    std::string md_string(const Configuration& md, const char* key, const std::string& where,
                          const std::string& def) {
        const Configuration* val = md_value(md, key, where);
        if (!val) return def;
        if (val->isArray() || val->isObject()) bad_value(key, where, "a string", *val);
        return val->asString();
    }

    // One entry of the wrong type fails the whole list, and the message quotes the list rather
    // than the entry. A missing list is an empty one.
    std::vector<std::string> md_strings(const Configuration& md, const char* key,
                                        const std::string& where) {
        std::vector<std::string> ret;
        const Configuration* val = md_value(md, key, where);
        if (!val) return ret;
        if (!val->isArray()) bad_value(key, where, "an array of strings", *val);
        ret.reserve(val->size());
        for (const auto& one : *val) {
            if (!one.isString()) bad_value(key, where, "an array of strings", *val);
            ret.push_back(one.asString());
        }
        return ret;
    }

    // Returns md itself or a static empty object, not a copy, so the result must not outlive the
    // md passed in.
    const Configuration& md_object(const Configuration& md, const std::string& where) {
        static const Configuration empty(Json::objectValue);
        if (md.isNull()) return empty;
        if (!md.isObject()) {
            raise<ValueError>("metadata of \"%s\" is not an object: %s", where, json_excerpt(md));
        }
        return md;
    }

    // The two arguments replace any "datatype" or "datapath" already in md. A null md becomes an
    // object on the first assignment.
    ITensor::pointer make_metadata_tensor(const std::string& datatype, const std::string& datapath,
                                          Configuration md) {
        md["datatype"] = datatype;
        md["datapath"] = datapath;
        return std::make_shared<SimpleTensor>(md);
    }

    // The vector of pointers is copied, so later changes to tens do not reach the set; the tensors
    // themselves are shared.
    ITensorSet::pointer as_tensorset(const ITensor::vector& tens, int ident,
                                     const Configuration& tsetmd) {
        auto shared = std::make_shared<const ITensor::vector>(tens);
        return std::make_shared<SimpleTensorSet>(ident, tsetmd, shared);
    }

} // namespace Veltrane::Aux::TensorDM
