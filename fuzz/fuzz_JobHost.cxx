// Job configurations checked by the host: any JSON value gives a job with problems or a job
// that resolves, never another exception; the resolved form, the record and the graph of a
// job are made whatever it holds. The job's plug-ins are replaced by the host's toy nodes, so
// that no component reads or writes files.
#include "VeltraneHost/Job.h"
#include "VeltraneHost/Report.h"
#include "VeltraneUtil/Persist.h"

#include <spdlog/spdlog.h>

#include <string>

using namespace Veltrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    Configuration cfg;
    std::string errs;
    if (!Persist::parse_json(std::string(reinterpret_cast<const char*>(data), size), cfg, errs))
        return 0;
    if (cfg.isObject()) {
        cfg["plugins"] = Json::arrayValue;
        cfg["plugins"].append("VeltraneHostTest");
    }
    const Host::Job job = Host::resolve(cfg, "fuzz.jsonnet");
    if (job.ok()) (void)job.resolved();
    (void)Host::summary_json(job, nullptr);
    (void)Host::dot(job);
    return 0;
}
