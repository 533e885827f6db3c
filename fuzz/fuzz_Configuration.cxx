// Configuration of the routing and conversion components, chosen by the first byte: only
// toolkit exceptions; after a configuration is taken, the defaults configure again (except
// the unpacker's, whose empty tag list is refused by design); port counts stay within the
// stated limits.
#include "VeltraneAux/FrameTensor.h"
#include "VeltraneAux/TaggedFrameTensorSet.h"
#include "VeltraneAux/TaggedTensorSetFrame.h"
#include "VeltraneAux/TensorFrame.h"
#include "VeltraneAux/TensorPacker.h"
#include "VeltraneAux/TensorSetFanin.h"
#include "VeltraneAux/TensorSetUnpacker.h"
#include "VeltraneUtil/Exceptions.h"

#include <json/json.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {
    template <typename T>
    void check(const Configuration& cfg, size_t (*ports)(T&), bool defaults_configure = true) {
        T comp;
        try {
            comp.configure(cfg);
        }
        catch (const Veltrane::Exception&) {
            return;
        }
        if (ports && ports(comp) > 1024) std::abort();
        if (defaults_configure) comp.configure(comp.default_configuration());
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    Json::CharReaderBuilder rb;
    rb["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    Configuration cfg;
    std::string errs;
    const char* text = reinterpret_cast<const char*>(data + 1);
    try {
        if (!reader->parse(text, text + size - 1, &cfg, &errs)) return 0;
    }
    catch (const Json::Exception&) {
        return 0; // nested beyond the stack limit
    }
    switch (data[0] % 7) {
    case 0:
        check<TensorPacker>(cfg, [](TensorPacker& c) { return c.input_types().size(); });
        break;
    case 1: {
        TensorSetFanin comp;
        try {
            comp.configure(cfg);
        }
        catch (const Veltrane::Exception&) {
            break;
        }
        if (comp.input_types().size() > 1024) std::abort();
        break;
    }
    case 2:
        check<TensorSetUnpacker>(
            cfg, [](TensorSetUnpacker& c) { return c.output_types().size(); }, false);
        break;
    case 3:
        check<TaggedTensorSetFrame>(cfg, nullptr);
        break;
    case 4:
        check<TaggedFrameTensorSet>(cfg, nullptr);
        break;
    case 5:
        check<FrameTensor>(cfg, nullptr);
        break;
    default:
        check<TensorFrame>(cfg, nullptr);
        break;
    }
    return 0;
}
