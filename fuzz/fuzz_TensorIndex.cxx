// Tensor index against a plain reference: the last tensor of a datapath, the first of a
// datatype, null entries skipped, and a failed add leaving the index as it was.
#include "FuzzTensors.h"

#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstdlib>
#include <map>

using namespace Veltrane;
using namespace Veltrane::Aux::TensorDM;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto ts = FuzzTensors::decode(data, size);
    if (!ts) return 0;
    TensorIndex ti;
    std::map<std::string, ITensor::pointer> paths, types;
    size_t added = 0;
    for (const auto& ten : *ts->tensors()) {
        try {
            ti.add(ten);
        }
        catch (const ValueError&) {
            if (ti.tensors().size() != added) std::abort();
            continue;
        }
        if (!ten) continue;
        ++added;
        const Configuration md = ten->metadata();
        const std::string path = md.isObject() ? md["datapath"].asString() : "";
        const std::string type = md.isObject() ? md["datatype"].asString() : "";
        paths[path] = ten;
        types.emplace(type, ten);
    }
    if (ti.tensors().size() != added) std::abort();
    for (const auto& [path, ten] : paths)
        if (ti.at(path) != ten || ti.find(path) != ten.get()) std::abort();
    for (const auto& [type, ten] : types)
        if (ti.at_of(type) != ten || ti.get("", type, nullptr) != ten) std::abort();
    if (!paths.count("\x01") && ti.get("\x01", nullptr)) std::abort();
    return 0;
}
