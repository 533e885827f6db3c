/*
 * Converts between JSON text and tensor sets, and compares tensors and point cloud datasets byte
 * for byte. Decoding parses the text, picks a C++ element type from each "dtype" and packs the
 * numbers into a byte buffer that is handed to a RawTensor along with the declared shape. Encoding
 * walks the same layout the other way, reading elements back out of the bytes. The two directions
 * share only the JSON member names and the dtype codes, so a change to either must be made on both
 * sides.
 */
#pragma once
// Tensor sets of the fuzz targets, as JSON text that mutates well:
//   {"ident": 1, "md": {...}, "tensors": [{"md": {...}, "dtype": "f4", "shape": [2, 3],
//     "data": [1, 2, ...]}, null, ...]}
// "shape" is declared apart from "data", so that a tensor may claim more than its bytes;
// "data" values are converted to the element type; null entries are missing tensors.
#include "RawTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneIface/ITensorSet.h"
#include "VeltraneUtil/PointCloudDataset.h"

#include <json/json.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace FuzzTensors {

    using namespace Veltrane;

    using Veltrane::TestSupport::RawTensor;

    /// Same array names, element types, shapes and bytes.
    inline bool same_arrays(const PointCloud::Dataset& a, const PointCloud::Dataset& b) {
        // Equal names are established first, because b is asked below for each name found in a.
        if (a.keys() != b.keys()) return false;
        for (const auto& name : a.keys()) {
            const auto& x = *a.get(name);
            const auto& y = *b.get(name);
            if (x.dtype() != y.dtype() || x.shape() != y.shape() ||
                x.size_bytes() != y.size_bytes()) {
                return false;
            }
            // Raw bytes are compared, not values: NaNs with the same bits match, while 0.0 and
            // -0.0 differ. Empty arrays skip memcmp, which must not be given null pointers.
            if (x.size_bytes() && std::memcmp(x.bytes(), y.bytes(), x.size_bytes()) != 0) {
                return false;
            }
        }
        return true;
    }

    // Appends one element in native byte order. Integer types saturate and drop the fraction: as
    // unsigned char, 300 gives 255, -5 gives 0 and 2.7 gives 2.
    template <typename T> void append_as(std::vector<std::byte>& out, double val) {
        T one{};
        if constexpr (std::is_integral_v<T>) {
            const double lo = double(std::numeric_limits<T>::lowest());
            const double hi = double(std::numeric_limits<T>::max());
            // Converting NaN or an out-of-range double to an integer is undefined, so those cases
            // are settled before the cast. NaN comes first because it fails both range tests. For
            // 64-bit types hi rounds up to a power of two, such as 2^63 for long, hence >= and not
            // >.
            one = val != val  ? T(0)
                  : val <= lo ? std::numeric_limits<T>::lowest()
                  : val >= hi ? std::numeric_limits<T>::max()
                              : T(val);
        }
        else {
            one = T(val);
        }
        const auto* bytes = reinterpret_cast<const std::byte*>(&one);
        out.insert(out.end(), bytes, bytes + sizeof(T));
    }

    template <typename T>
    ITensor::pointer make(const ITensor::shape_t& shape, const Configuration& jdata,
                          const Configuration& md) {
        std::vector<std::byte> bytes;
        // The buffer length follows the data alone and is not matched to the shape: shape [2, 3]
        // with two "f4" values gives 8 bytes, not 24. Data that is no array gives an empty buffer.
        // An entry that is not a number becomes zero, so later entries keep their positions.
        if (jdata.isArray()) {
            for (const auto& one : jdata)
                append_as<T>(bytes, one.isNumeric() ? one.asDouble() : 0.0);
        }
        return std::make_shared<RawTensor>(typeid(T), sizeof(T), shape, std::move(bytes), md);
    }

    /// One tensor of its JSON form, or null.
    inline ITensor::pointer decode_tensor(const Configuration& jten) {
        if (!jten.isObject()) return nullptr;
        // Looking up an absent member of a const JSON object yields a null value and inserts
        // nothing, so each member may be left out.
        const Configuration md = jten["md"];
        const std::string dtype = jten["dtype"].isString() ? jten["dtype"].asString() : "";
        ITensor::shape_t shape;
        // An extent that is negative, fractional or not a number becomes 0, which keeps the number
        // of dimensions as declared.
        if (jten["shape"].isArray()) {
            for (const auto& one : jten["shape"])
                shape.push_back(one.isUInt64() ? one.asUInt64() : 0);
        }
        const Configuration& data = jten["data"];
        if (dtype == "i2") return make<short>(shape, data, md);
        if (dtype == "f4") return make<float>(shape, data, md);
        if (dtype == "i4") return make<int>(shape, data, md);
        if (dtype == "u8") return make<unsigned long>(shape, data, md);
        if (dtype == "f8") return make<double>(shape, data, md);
        if (dtype == "i8") return make<long>(shape, data, md);
        if (dtype == "u1") return make<unsigned char>(shape, data, md);
        if (dtype == "c8") return make<std::complex<float>>(shape, data, md);
        // No element type: a metadata-only tensor.
        return std::make_shared<RawTensor>(typeid(void), 0, shape, std::vector<std::byte>(), md);
    }

    /// The tensor set of its JSON text; null when the text is no JSON object.
    inline ITensorSet::pointer decode(const uint8_t* data, size_t size) {
        Json::CharReaderBuilder rb;
        // Bounds the parser's recursion on deeply nested input. jsoncpp reports going over the
        // limit by throwing, not by returning false, hence the catch below.
        rb["stackLimit"] = 64;
        std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
        Configuration top;
        std::string errs;
        const char* text = reinterpret_cast<const char*>(data);
        try {
            if (!reader->parse(text, text + size, &top, &errs) || !top.isObject()) return nullptr;
        }
        catch (const Json::Exception&) {
            return nullptr; // nested beyond the stack limit
        }
        auto tens = std::make_shared<ITensor::vector>();
        // An entry that is not an object is kept as a null pointer, so the tensors after it keep
        // their indices. Without a "tensors" member the loop does not run and the set is empty.
        for (const auto& jten : top["tensors"])
            tens->push_back(decode_tensor(jten));
        // An ident that is missing or does not fit an int becomes 0.
        const int ident = top["ident"].isInt() ? top["ident"].asInt() : 0;
        return std::make_shared<Aux::SimpleTensorSet>(ident, top["md"], tens);
    }

    template <typename T> void append_values(Configuration& jdata, const ITensor& ten) {
        // Whole elements only: 10 bytes read as a four-byte type give two values, and the last two
        // bytes are dropped.
        const size_t num = ten.size() / sizeof(T);
        for (size_t ind = 0; ind < num; ++ind) {
            T val;
            // Copied out because the byte buffer need not be aligned for T.
            std::memcpy(&val, ten.data() + ind * sizeof(T), sizeof(T));
            if constexpr (std::is_same_v<T, std::complex<float>>) {
                jdata.append(double(val.real()));
            }
            else if constexpr (std::is_same_v<T, unsigned long>) {
                // Cast to jsoncpp's own 64-bit type, so that one Json::Value constructor is chosen
                // whichever type the platform uses for it.
                jdata.append(Json::UInt64(val));
            }
            else if constexpr (std::is_same_v<T, long>) {
                jdata.append(Json::Int64(val));
            }
            else {
                jdata.append(val);
            }
        }
    }

    /// The JSON form of a tensor (for seeds).
    inline Configuration encode_tensor(const ITensor& ten) {
        Configuration jten(Json::objectValue);
        jten["md"] = ten.metadata();
        // A zero element size marks a metadata-only tensor. It is written with an empty dtype,
        // which decode_tensor turns back into a tensor without elements.
        const std::string dtype = ten.element_size() ? ten.dtype() : "";
        jten["dtype"] = dtype;
        Configuration jshape(Json::arrayValue);
        for (size_t one : ten.shape())
            jshape.append(Json::UInt64(one));
        jten["shape"] = jshape;
        Configuration jdata(Json::arrayValue);
        // A tensor without a buffer still gets a "data" member, as an empty array.
        if (ten.data()) {
            if (dtype == "i2") append_values<short>(jdata, ten);
            if (dtype == "f4") append_values<float>(jdata, ten);
            if (dtype == "i4") append_values<int>(jdata, ten);
            if (dtype == "u8") append_values<unsigned long>(jdata, ten);
            if (dtype == "f8") append_values<double>(jdata, ten);
            if (dtype == "i8") append_values<long>(jdata, ten);
            if (dtype == "u1") append_values<unsigned char>(jdata, ten);
        }
        jten["data"] = jdata;
        return jten;
    }

    /// The JSON text of a tensor set (for seeds).
    inline std::string encode(const ITensor::vector& tens, int ident = 0,
                              const Configuration& md = Configuration()) {
        Configuration top(Json::objectValue);
        top["ident"] = ident;
        top["md"] = md;
        Configuration jtens(Json::arrayValue);
        // A null pointer is written as JSON null, which decode_tensor reads back as a null
        // pointer.
        for (const auto& ten : tens)
            jtens.append(ten ? encode_tensor(*ten) : Configuration());
        top["tensors"] = jtens;
        Json::StreamWriterBuilder wb;
        // An empty indentation makes jsoncpp write the text without line breaks or padding.
        wb["indentation"] = "";
        return Json::writeString(wb, top);
    }

    /// Whether two tensor lists hold the same metadata, element types, shapes and bytes.
    inline bool same_tensors(const ITensor::vector& a, const ITensor::vector& b) {
        // Tensors are compared by position, so order matters. Neither list may hold a null
        // pointer, since the entries are dereferenced unchecked.
        if (a.size() != b.size()) return false;
        for (size_t ind = 0; ind < a.size(); ++ind) {
            const ITensor& x = *a[ind];
            const ITensor& y = *b[ind];
            if (x.metadata() != y.metadata() || x.element_type() != y.element_type() ||
                x.shape() != y.shape() || x.size() != y.size()) {
                return false;
            }
            // The sizes are known to be equal here, so x.size() bounds both buffers. Tensors
            // without bytes skip the call, as their data may be null.
            if (x.size() && std::memcmp(x.data(), y.data(), x.size()) != 0) return false;
        }
        return true;
    }

} // namespace FuzzTensors
