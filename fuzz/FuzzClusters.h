#pragma once
// Inputs of the cluster fuzz targets: a small face to read blobs on, and two decoders.
//
// Arrays, binary: records 'N' code rows:u16 cols:u8 then rows x cols doubles, or 'E' c1 c2
// rows:u16 cols:u8 then rows x cols int32 (native byte order); a record stops early at the
// end of the input, so no array holds more than the bytes given.
//
// Tensors, JSON: {"tensors": [{"md": {...}, "dtype": "f8", "shape": [2, 3], "data": [...]},
// ...]}; "dtype" one of "f8", "f4", "i4", "i8", or absent for a metadata-only tensor; "shape"
// is declared apart from "data", so that a tensor may claim more than its bytes.
#include "FuzzTensors.h"

#include "VeltraneAux/ClusterArrays.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/RayGrid.h"

#include <json/json.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace FuzzClusters {

    using namespace Veltrane;
    namespace CA = Veltrane::Aux::ClusterArrays;

    /// A face of 100 x 100 mm: two bounding layers, u and v at +-53 degrees, w, 5 mm pitch.
    class Face : public IAnodeFace {
      public:
        Face()
            : m_coords({Ray(Point(0, 0, 0), Point(0, 100, 0)),
                        Ray(Point(0, 0, 0), Point(0, 0, 100)), Ray(Point(0, 0, 0), Point(0, 3, 4)),
                        Ray(Point(0, 0, 100), Point(0, 3, 96)),
                        Ray(Point(0, 0, 0), Point(0, 0, 5))},
                       {1, 1, 28, 28, 20}) {}
        int ident() const override { return 0; }
        int which() const override { return 0; }
        int anode() const override { return 0; }
        const IWirePlane::vector& planes() const override { return m_planes; }
        const RayGrid::Coordinates& raygrid() const override { return m_coords; }
        const BoundingBox& sensitive() const override { throw std::logic_error("no box"); }

      private:
        RayGrid::Coordinates m_coords;
        IWirePlane::vector m_planes;
    };

    class Anode : public IAnodePlane {
      public:
        int ident() const override { return 0; }
        const IAnodeFace::vector& faces() const override { return m_faces; }
        std::vector<int> channels() const override { return {}; }
        IChannel::pointer channel(int) const override { return nullptr; }
        IWire::vector wires() const override { return {}; }

      private:
        IAnodeFace::vector m_faces{std::make_shared<Face>()};
    };

    inline const CA::anodes_t& anodes() {
        static const CA::anodes_t ret{std::make_shared<Anode>()};
        return ret;
    }

    class Reader {
      public:
        Reader(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
        bool get(void* out, size_t n) {
            if (m_left < n) return false;
            std::memcpy(out, m_data, n);
            m_data += n;
            m_left -= n;
            return true;
        }
        size_t left() const { return m_left; }

      private:
        const uint8_t* m_data;
        size_t m_left;
    };

    template <typename T, typename Arr> bool read_array(Reader& in, Arr& arr) {
        uint16_t rows = 0;
        uint8_t cols = 0;
        if (!in.get(&rows, 2) || !in.get(&cols, 1)) return false;
        size_t nrows = rows;
        if (cols) nrows = std::min(nrows, in.left() / (sizeof(T) * cols));
        arr.resize(boost::extents[0][0]);
        arr.resize(boost::extents[nrows][cols]);
        for (size_t ind = 0; ind < nrows * cols; ++ind) {
            T val{};
            in.get(&val, sizeof(T));
            arr.data()[ind] = val;
        }
        return true;
    }

    inline void decode_arrays(const uint8_t* data, size_t size, CA::node_array_set_t& nas,
                              CA::edge_array_set_t& eas) {
        Reader in(data, size);
        char kind = 0;
        while (in.get(&kind, 1)) {
            if (kind == 'N') {
                char code = 0;
                if (!in.get(&code, 1)) return;
                CA::array_t arr;
                if (!read_array<double>(in, arr)) return;
                nas[code].resize(boost::extents[arr.shape()[0]][arr.shape()[1]]);
                nas[code] = arr;
            }
            else if (kind == 'E') {
                char c1 = 0, c2 = 0;
                if (!in.get(&c1, 1) || !in.get(&c2, 1)) return;
                CA::indices_t arr;
                if (!read_array<int32_t>(in, arr)) return;
                auto& dst = eas[CA::edge_code(c1, c2)];
                dst.resize(boost::extents[arr.shape()[0]][arr.shape()[1]]);
                dst = arr;
            }
            else {
                return;
            }
        }
    }

    /// The bytes of arrays in the binary form above.
    inline std::string encode_arrays(const CA::node_array_set_t& nas,
                                     const CA::edge_array_set_t& eas) {
        std::string out;
        auto put = [&](const void* p, size_t n) { out.append((const char*)p, n); };
        for (const auto& [code, arr] : nas) {
            const uint16_t rows = uint16_t(arr.shape()[0]);
            const uint8_t cols = uint8_t(arr.shape()[1]);
            out += 'N';
            out += code;
            put(&rows, 2);
            put(&cols, 1);
            put(arr.data(), sizeof(double) * rows * cols);
        }
        for (const auto& [code, arr] : eas) {
            const uint16_t rows = uint16_t(arr.shape()[0]);
            const uint8_t cols = uint8_t(arr.shape()[1]);
            const std::string name = CA::to_string(code);
            out += 'E';
            out += name;
            put(&rows, 2);
            put(&cols, 1);
            put(arr.data(), sizeof(int32_t) * rows * cols);
        }
        return out;
    }

    /// Whether the array form of a graph can give it back whole: the writer takes it, it
    /// writes every array a reader needs (a graph without blobs, wires or activities does
    /// not), and no two channel vertices share an identifier (the array form keeps one).
    inline bool reads_back_whole(const cluster_graph_t& graph) {
        std::unordered_set<int> idents;
        for (auto vtx : boost::make_iterator_range(boost::vertices(graph))) {
            if (graph[vtx].code() == 'c' && !idents.insert(graph[vtx].ident()).second) {
                return false;
            }
        }
        CA::node_array_set_t nas;
        CA::edge_array_set_t eas;
        try {
            CA::to_arrays(graph, nas, eas);
        }
        catch (const ValueError&) {
            return false; // a blob that does not fit a row
        }
        for (char code : {'w', 'a', 's', 'b'})
            if (!nas.count(code)) return false;
        return eas.count(CA::edge_code('a', 's')) > 0;
    }

    using FuzzTensors::RawTensor;

    template <typename T>
    ITensor::pointer make_tensor(const ITensor::shape_t& shape, const Json::Value& jdata,
                                 const Json::Value& md) {
        std::vector<std::byte> bytes;
        for (const auto& one : jdata) {
            double val = one.isNumeric() ? one.asDouble() : 0.0;
            T el{};
            if constexpr (std::is_integral_v<T>) {
                el = !(val == val) ? T(0)
                     : val <= double(std::numeric_limits<T>::lowest())
                         ? std::numeric_limits<T>::lowest()
                     : val >= double(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                    : T(val);
            }
            else {
                el = T(val);
            }
            const auto* p = reinterpret_cast<const std::byte*>(&el);
            bytes.insert(bytes.end(), p, p + sizeof(T));
        }
        return std::make_shared<RawTensor>(typeid(T), sizeof(T), shape, std::move(bytes), md);
    }

    /// The tensors of the JSON form above; empty when the text is not such an object.
    inline ITensor::vector decode_tensors(const uint8_t* data, size_t size) {
        ITensor::vector ret;
        Json::CharReaderBuilder builder;
        builder["stackLimit"] = 64;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errs;
        const char* beg = reinterpret_cast<const char*>(data);
        try {
            if (!reader->parse(beg, beg + size, &root, &errs) || !root.isObject()) return ret;
        }
        catch (const Json::Exception&) { // nested deeper than the stack limit
            return ret;
        }
        const Json::Value& jtens = root["tensors"];
        if (!jtens.isArray()) return ret;
        for (const auto& jten : jtens) {
            if (!jten.isObject()) continue;
            const Json::Value& md = jten["md"];
            const std::string dtype = jten["dtype"].isString() ? jten["dtype"].asString() : "";
            ITensor::shape_t shape;
            for (const auto& ext : jten["shape"])
                shape.push_back(ext.isUInt64() ? ext.asUInt64() : 0);
            const Json::Value& jdata = jten["data"].isArray() ? jten["data"] : Json::Value();
            if (dtype == "f8")
                ret.push_back(make_tensor<double>(shape, jdata, md));
            else if (dtype == "f4")
                ret.push_back(make_tensor<float>(shape, jdata, md));
            else if (dtype == "i4")
                ret.push_back(make_tensor<int32_t>(shape, jdata, md));
            else if (dtype == "i8")
                ret.push_back(make_tensor<int64_t>(shape, jdata, md));
            else
                ret.push_back(std::make_shared<Aux::SimpleTensor>(md));
        }
        return ret;
    }

} // namespace FuzzClusters
