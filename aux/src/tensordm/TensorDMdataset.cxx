/*
 * Converts point cloud arrays and datasets to tensors and back. A dataset becomes one "pcdataset"
 * tensor without samples, whose "arrays" metadata maps each array name to the datapath of a
 * "pcarray" tensor holding the data. Reading follows that map through a TensorIndex, so the order
 * of the tensors in a vector does not matter to it. In both directions the element type is found
 * by walking the type list element_types, and a type outside the list raises ValueError.
 */
#include "VeltraneAux/TensorDMdataset.h"
#include "detail/ElementTypes.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Type.h"

#include <complex>
#include <cstddef>
#include <limits>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    using detail::element_types;
    using detail::TypeList;

    // Expects T to match the array's dtype, as tensor_by_dtype() has checked.
    template <typename T>
    ITensor::pointer make_tensor(const PointCloud::Array& array, const Configuration& md) {
        // A consistent array has exactly the bytes its shape needs; otherwise zeros.
        const auto extents = array.shape();
        // For a shape of 3 x 4 floats the product below is 48 bytes; an array reporting any other
        // size, or another element size, is not read and data stays null.
        const ITensor::shape_t shape(extents.begin(), extents.end());
        size_t nbytes = sizeof(T);
        for (size_t extent : shape)
            nbytes *= extent;
        const T* data = nullptr;
        if (array.bytes() && array.size_bytes() == nbytes && array.element_size() == sizeof(T)) {
            data = reinterpret_cast<const T*>(array.bytes());
        }
        return std::make_shared<SimpleTensor>(shape, data, md);
    }

    // Compares the dtype with the first type of the list and recurses on the rest, so the first
    // match wins. The if constexpr is needed because no overload takes an empty list; the last
    // type raises instead of recursing.
    template <typename T, typename... Rest>
    ITensor::pointer tensor_by_dtype(TypeList<T, Rest...>, const PointCloud::Array& array,
                                     const Configuration& md) {
        if (array.dtype() == Veltrane::dtype<T>()) {
            return make_tensor<T>(array, md);
        }
        if constexpr (sizeof...(Rest) > 0) {
            return tensor_by_dtype(TypeList<Rest...>{}, array, md);
        }
        else {
            raise<ValueError>("unsupported point cloud array type: \"%s\"", array.dtype());
        }
    }

    // The way back, matched by the tensor's type_info instead of a dtype string. share is handed
    // on unchanged to the PointCloud::Array.
    template <typename T, typename... Rest>
    PointCloud::Array array_by_type(TypeList<T, Rest...>, const ITensor& ten, bool share) {
        if (ten.element_type() == typeid(T)) {
            const auto shape = ten.shape();
            // The division tests whether the next product would overflow before it is made. A zero
            // extent skips the test, which would divide by zero, and makes need 0 for good. For 2
            // x 3 doubles need ends at 48; a larger tensor is accepted, a smaller one refused.
            size_t need = sizeof(T);
            for (size_t extent : shape) {
                if (extent && need > std::numeric_limits<size_t>::max() / extent) {
                    raise<ValueError>("tensor shape is too large");
                }
                need *= extent;
            }
            if (ten.size() < need) {
                raise<ValueError>("tensor of %d bytes is smaller than its shape needs (%d)",
                                  ten.size(), need);
            }
            // With nothing to read, the tensor's data pointer is not asked for.
            return PointCloud::Array(need ? ten.data() : nullptr, Veltrane::dtype<T>(), sizeof(T),
                                     PointCloud::Array::shape_t(shape.begin(), shape.end()), share);
        }
        if constexpr (sizeof...(Rest) > 0) {
            return array_by_type(TypeList<Rest...>{}, ten, share);
        }
        else {
            raise<ValueError>("unsupported ITensor type %s", demangle(ten.element_type().name()));
        }
    }

} // namespace

namespace Veltrane::Aux::TensorDM {

    // Adds a slash only when neither side brings one: "a" with "b" and "a" with "/b" both give
    // "a/b", so different components can meet at one path. Double slashes are not collapsed, and
    // an empty component gives the datapath itself.
    std::string join_datapath(const std::string& datapath, const std::string& component) {
        if (component.empty()) return datapath;
        if (datapath.empty() || datapath.back() == '/' || component.front() == '/') {
            return datapath + component;
        }
        return datapath + "/" + component;
    }

    // The array's own metadata is kept, except that its "datapath" and "datatype" are replaced.
    // Metadata that is not an object cannot take keys and gives way to an empty object.
    ITensor::pointer as_tensor(const PointCloud::Array& array, const std::string& datapath) {
        Configuration md = array.metadata();
        if (!md.isObject()) md = Json::objectValue;
        md["datapath"] = datapath;
        md["datatype"] = "pcarray";
        return tensor_by_dtype(element_types{}, array, md);
    }

    ITensor::vector as_tensors(const PointCloud::Dataset& dataset, const std::string& datapath) {
        Configuration md = dataset.metadata();
        if (!md.isObject()) md = Json::objectValue;
        md["datapath"] = datapath;
        md["datatype"] = "pcdataset";
        // Starting from an empty object makes a dataset without arrays write {} rather than null.
        Configuration arrays = Json::objectValue;

        const std::string apath = datapath + "/arrays";
        ITensor::vector ret;
        const auto names = dataset.keys();
        ret.reserve(names.size() + 1);
        // Holds the first place for the dataset tensor, which can be made only once the paths of
        // its arrays are known.
        ret.push_back(nullptr);
        for (const auto& name : names) {
            const std::string path = join_datapath(apath, name);
            ret.push_back(as_tensor(*dataset.get(name), path));
            arrays[name] = path;
        }
        md["arrays"] = arrays;
        ret[0] = std::make_shared<SimpleTensor>(md);
        return ret;
    }

    // The array takes over the tensor's metadata whole, "datatype" and "datapath" included;
    // as_tensor() sets those two afresh when the array is written again.
    PointCloud::Array as_array(const ITensor::pointer& ten, bool share) {
        if (!ten) raise<ValueError>("null tensor given for a point cloud array");
        PointCloud::Array arr = array_by_type(element_types{}, *ten, share);
        arr.metadata() = ten->metadata();
        return arr;
    }

    // top is taken as given, without a check of its datatype; the overloads that look it up by
    // datapath do check it. The arrays are then found in ti, which must hold them.
    PointCloud::Dataset as_dataset(const TensorIndex& ti, ITensor::pointer top, bool share) {
        if (!top) raise<ValueError>("null tensor given for a point cloud dataset");
        PointCloud::Dataset ds;
        Configuration holder;
        const Configuration& md = metadata_of(*top, holder);
        const std::string where = md.isObject() ? json_excerpt(md["datapath"]) : "";
        md_object(md, where);
        ds.metadata() = md;
        // md_object() has let through only an object or null, so md stands in for "arrays" here
        // only when it is null, and the dataset comes back empty.
        const Configuration& arrays = md.isObject() ? md["arrays"] : md;
        if (arrays.isNull()) return ds;
        if (!arrays.isObject()) {
            raise<ValueError>("malformed \"arrays\" of pcdataset at datapath %s: %s", where,
                              json_excerpt(arrays));
        }
        // The names come in sorted order from the JSON object, so arrays are added in that order
        // and not in the one they were written in.
        for (const auto& name : arrays.getMemberNames()) {
            const Configuration& path = arrays[name];
            if (!path.isString()) {
                raise<ValueError>("malformed datapath of array \"%s\" in pcdataset at datapath "
                                  "%s: %s",
                                  name, where, json_excerpt(path));
            }
            // Asking for the datatype too makes a path that leads to some other kind of tensor
            // raise KeyError.
            auto ten = ti.at(path.asString(), "pcarray");
            ds.add(name, as_array(ten, share));
        }
        return ds;
    }

    PointCloud::Dataset as_dataset(const TensorIndex& ti, const std::string& datapath, bool share) {
        return as_dataset(ti, ti.at(datapath, "pcdataset"), share);
    }

    // The index is built for this one call. When several datasets are read from the same tensors,
    // the overload taking a TensorIndex spares building it again.
    PointCloud::Dataset as_dataset(const ITensor::vector& tens, const std::string& datapath,
                                   bool share) {
        TensorIndex ti(tens);
        return as_dataset(ti, datapath, share);
    }

    PointCloud::Dataset as_dataset(const ITensorSet::pointer& tens, const std::string& datapath,
                                   bool share) {
        if (!tens) raise<ValueError>("null tensor set given for a point cloud dataset");
        auto tv = tens->tensors();
        // A set without a tensor vector is read as an empty one, so the lookup of the dataset
        // raises KeyError.
        return as_dataset(tv ? *tv : ITensor::vector(), datapath, share);
    }

} // namespace Veltrane::Aux::TensorDM
