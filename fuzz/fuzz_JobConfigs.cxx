// Configuration of the jobs' sources, sinks and filters, chosen by the first byte ('0' the
// first): only toolkit exceptions; after a configuration is taken, the defaults configure
// again. Configure reads no file but a spectrum and writes none.
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneIO/TensorFileSource.h"
#include "VeltraneJobs/ClusterCompare.h"
#include "VeltraneJobs/ClusterJsonRoundTrip.h"
#include "VeltraneJobs/ClusterJsonSink.h"
#include "VeltraneJobs/ClusterJsonSource.h"
#include "VeltraneJobs/ClusterPointTree.h"
#include "VeltraneJobs/ClusterShadowSink.h"
#include "VeltraneJobs/FrameRenumber.h"
#include "VeltraneJobs/NoiseFrameSource.h"
#include "VeltraneJobs/NoiseSpectrumSink.h"
#include "VeltraneJobs/TensorSetMetadata.h"
#include "VeltraneJobs/ToyClusterSource.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Persist.h"
#include "VeltraneUtil/PluginManager.h"

#include <json/json.h>
#include <spdlog/spdlog.h>

#include <memory>

using namespace Veltrane;

namespace {
    template <typename T> void check_config(const Configuration& cfg) {
        T comp;
        try {
            comp.configure(cfg);
        }
        catch (const Veltrane::Exception&) {
            return;
        }
        comp.configure(comp.default_configuration());
    }

    /// A component that needs a service not configured here: every configuration is refused,
    /// by a toolkit exception.
    template <typename T> void refused_config(const Configuration& cfg) {
        T comp;
        try {
            comp.configure(cfg);
        }
        catch (const Veltrane::Exception&) {
        }
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        spdlog::set_level(spdlog::level::off);
        try {
            PluginManager::instance().add("VeltraneAux"); // the DFT service of the noise nodes
        }
        catch (const Veltrane::Exception&) {
            // Without it every noise configuration is refused for its "dft".
        }
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    Configuration cfg;
    std::string errs;
    const char* text = reinterpret_cast<const char*>(data + 1);
    if (!Persist::parse_json(std::string(text, size - 1), cfg, errs, 64)) return 0;
    switch (uint8_t(data[0] - '0') % 12) {
    case 0:
        check_config<Jobs::NoiseFrameSource>(cfg);
        break;
    case 1:
        check_config<Jobs::NoiseSpectrumSink>(cfg);
        break;
    case 2: // no anode plane is configured here
        refused_config<Jobs::ToyClusterSource>(cfg);
        break;
    case 3:
        check_config<Jobs::ClusterJsonSink>(cfg);
        break;
    case 4:
        check_config<IO::TensorFileSource>(cfg);
        break;
    case 5:
        check_config<Jobs::FrameRenumber>(cfg);
        break;
    case 6: // no blob sampler is configured here
        refused_config<Jobs::ClusterPointTree>(cfg);
        break;
    case 7: // no anode plane
        refused_config<Jobs::ClusterJsonSource>(cfg);
        break;
    case 8: // no anode plane
        refused_config<Jobs::ClusterJsonRoundTrip>(cfg);
        break;
    case 9:
        check_config<Jobs::ClusterCompare>(cfg);
        break;
    case 10:
        check_config<Jobs::ClusterShadowSink>(cfg);
        break;
    default: {
        // A configuration taken labels a set: the metadata is the set's, keys replaced.
        Jobs::TensorSetMetadata comp;
        try {
            comp.configure(cfg);
        }
        catch (const Veltrane::Exception&) {
            break;
        }
        ITensorSet::pointer out;
        comp(std::make_shared<Aux::SimpleTensorSet>(1), out);
        if (!out || !out->metadata().isObject()) __builtin_trap();
        break;
    }
    }
    return 0;
}
