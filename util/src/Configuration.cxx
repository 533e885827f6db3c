#include "VeltraneUtil/Configuration.h"

namespace Veltrane {

    Configuration branch(Configuration cfg, const std::string& dotpath) {
        if (dotpath.empty()) {
            return cfg;
        }
        for (const auto& key : String::split(dotpath, ".")) {
            if (!cfg.isObject() || !cfg.isMember(key)) {
                return Configuration();
            }
            Configuration next = cfg[key];
            cfg = next;
        }
        return cfg;
    }

    std::string dump_json(const Configuration& cfg) {
        Json::StreamWriterBuilder wb;
        wb["indentation"] = "";
        return Json::writeString(wb, cfg);
    }

    std::string dump_json_pretty(const Configuration& cfg) {
        Json::StreamWriterBuilder wb;
        wb["indentation"] = "  ";
        return Json::writeString(wb, cfg);
    }

    Configuration update(Configuration a, const Configuration& b) {
        if (!a.isObject() || !b.isObject()) {
            return b;
        }
        for (const auto& key : b.getMemberNames()) {
            a[key] = update(a[key], b[key]);
        }
        return a;
    }

} // namespace Veltrane
