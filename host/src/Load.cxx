#include "VeltraneHost/Job.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Persist.h"

extern "C" {
#include <libjsonnet.h>
}

#include <fstream>
#include <memory>
#include <sstream>

namespace Veltrane::Host {

    namespace {
        using vm_ptr = std::unique_ptr<JsonnetVm, void (*)(JsonnetVm*)>;

        /// Jsonnet gives later import paths precedence: the first directory to search is
        /// added last.
        void add_search_path(JsonnetVm* vm, const LoadOptions& opts) {
            std::vector<std::string> dirs = opts.jpath;
            for (const auto& dir : Persist::search_path())
                dirs.push_back(dir);
            for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
                jsonnet_jpath_add(vm, it->c_str());
        }

        std::string evaluate(const std::string& file, const LoadOptions& opts) {
            vm_ptr vm(jsonnet_make(), jsonnet_destroy);
            add_search_path(vm.get(), opts);
            // Each variable is also a top-level argument: a job that is a function takes its
            // sizes and paths as parameters with defaults, and a variable it does not declare
            // is an error rather than ignored.
            for (const auto& [key, val] : opts.ext_str) {
                jsonnet_ext_var(vm.get(), key.c_str(), val.c_str());
                jsonnet_tla_var(vm.get(), key.c_str(), val.c_str());
            }
            for (const auto& [key, code] : opts.ext_code) {
                jsonnet_ext_code(vm.get(), key.c_str(), code.c_str());
                jsonnet_tla_code(vm.get(), key.c_str(), code.c_str());
            }
            int error = 0;
            char* out = jsonnet_evaluate_file(vm.get(), file.c_str(), &error);
            std::string text = out ? out : "";
            if (out) jsonnet_realloc(vm.get(), out, 0);
            if (error) {
                while (!text.empty() && text.back() == '\n')
                    text.pop_back();
                raise<ValueError>("%s", text);
            }
            return text;
        }
    } // namespace

    Configuration load_job(const std::string& file, const LoadOptions& opts) {
        {
            std::ifstream probe(file);
            if (!probe) raise<ValueError>("%s: cannot open the job file", file);
        }
        const std::string text = evaluate(file, opts);
        Configuration cfg;
        std::string errs;
        if (!Persist::parse_json(text, cfg, errs)) {
            raise<ValueError>("%s: the job's value is not JSON: %s", file, errs);
        }
        return cfg;
    }

} // namespace Veltrane::Host
