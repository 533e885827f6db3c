/*
 * Finds configuration files and turns them into Configuration values. load() resolves a name
 * against the search path and then parses the file as JSON or evaluates it as Jsonnet, whose
 * output goes through the same JSON parser. Jsonnet imports use the same directories in the same
 * order of precedence. The list is rebuilt on each call, so a change of VELTRANE_PATH or of the
 * working directory takes effect at the next load. The public parse_json() reports bad text
 * through its result, while the loaders raise.
 */
#include "VeltraneUtil/Persist.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Installation.h"
#include "VeltraneUtil/String.h"

extern "C" {
#include <libjsonnet.h>
}

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace Veltrane::Persist {

    namespace {

        bool is_file(const fs::path& path) {
            std::error_code ec;
            // With the error code, a path that cannot be examined counts as no file instead of
            // throwing.
            return fs::is_regular_file(path, ec);
        }

        bool is_jsonnet(const std::string& path) {
            const std::string ext = fs::path(path).extension().string();
            // Case matters: a file ending in ".JSONNET" is read as plain JSON.
            return ext == ".jsonnet" || ext == ".libsonnet";
        }

        Configuration parse_json(const std::string& text, const std::string& what,
                                 const std::string& path) {
            Configuration ret;
            std::string errs;
            // Qualified because the plain name would find the function being defined here, which
            // hides the public one.
            if (!Persist::parse_json(text, ret, errs)) {
                raise<ValueError>("Persist::load: failed to parse %s \"%s\": %s", what, path, errs);
            }
            return ret;
        }

        Configuration load_json(const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            // A file that could not be opened leaves the stream failed; without this test its
            // empty text would be reported as bad JSON.
            if (!in.good() && !in.eof()) {
                raise<ValueError>("Persist::load: failed to read file \"%s\"", path);
            }
            return parse_json(text.str(), "JSON file", path);
        }

        Configuration load_jsonnet(const std::string& path, const externalvars_t& extvars,
                                   const externalvars_t& extcode) {
            // The deleter destroys the VM also when an error is raised below.
            std::unique_ptr<JsonnetVm, void (*)(JsonnetVm*)> vm(jsonnet_make(), jsonnet_destroy);
            // Jsonnet gives later import paths precedence: add them in reverse order.
            const auto dirs = search_path();
            // For directories A and B, B is added first and A last, so A wins, as it does in
            // resolve().
            for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
                jsonnet_jpath_add(vm.get(), it->c_str());
            }
            // These values are plain strings, while those of extcode are evaluated: "1+1" stays
            // text here and becomes 2 there.
            for (const auto& [key, val] : extvars) {
                jsonnet_ext_var(vm.get(), key.c_str(), val.c_str());
            }
            for (const auto& [key, code] : extcode) {
                jsonnet_ext_code(vm.get(), key.c_str(), code.c_str());
            }
            int error = 0;
            char* out = jsonnet_evaluate_file(vm.get(), path.c_str(), &error);
            // Holds the result or, on failure, the error message. It is copied because the buffer
            // belongs to Jsonnet and is released with the same VM just below, before anything can
            // be raised.
            std::string text = out ? out : "";
            if (out) jsonnet_realloc(vm.get(), out, 0);
            if (error) {
                raise<ValueError>("Persist::load: failed to evaluate Jsonnet file \"%s\": %s", path,
                                  text);
            }
            return parse_json(text, "output of Jsonnet file", path);
        }

    } // namespace

    std::vector<std::string> search_path() {
        std::vector<std::string> dirs;
        if (const char* env = std::getenv("VELTRANE_PATH")) {
            for (const auto& dir : String::split(env, ":")) {
                // An empty entry does not mean the current directory, which is added below in any
                // case.
                if (!dir.empty()) dirs.push_back(dir);
            }
        }
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        // If the current directory cannot be determined, "." leaves the lookup to the system.
        dirs.push_back(ec ? std::string(".") : cwd.string());
        if (const std::string data = Installation::data_directory(); !data.empty())
            dirs.push_back(data);
        return dirs;
    }

    std::string why_not_found(const std::string& filename) {
        // Only words the failure and looks at no file, so it makes sense just after resolve() has
        // returned an empty string.
        if (filename.empty()) return "empty file name";
        if (fs::path(filename).is_absolute()) return "no such file \"" + filename + "\"";
        std::string dirs;
        for (const auto& dir : search_path())
            dirs += (dirs.empty() ? "" : ", ") + dir;
        return "no file \"" + filename + "\" in any of the directories searched (" + dirs +
               "; VELTRANE_PATH adds directories)";
    }

    std::string resolve(const std::string& filename) {
        if (filename.empty()) return "";
        const fs::path path(filename);
        if (path.is_absolute()) {
            // Absolute names skip the search.
            return is_file(path) ? filename : "";
        }
        for (const auto& dir : search_path()) {
            const fs::path full = fs::path(dir) / path;
            // The first match wins, so a file in a VELTRANE_PATH directory hides one of the same
            // name in the data directory. The name may contain directories itself, such as
            // "sub/a.json".
            if (is_file(full)) return full.string();
        }
        return "";
    }

    Configuration load(const std::string& filename, const externalvars_t& extvars,
                       const externalvars_t& extcode) {
        if (filename.empty()) {
            raise<ValueError>("Persist::load: empty file name");
        }
        const std::string path = resolve(filename);
        if (path.empty()) raise<RuntimeError>("Persist::load: %s", why_not_found(filename));
        // Decided by the extension alone. The external variables matter only to Jsonnet and are
        // ignored for a JSON file.
        if (is_jsonnet(path)) {
            return load_jsonnet(path, extvars, extcode);
        }
        return load_json(path);
    }

    bool parse_json(const std::string& text, Configuration& out, std::string& errs,
                    int stack_limit) {
        Json::CharReaderBuilder rb;
        // Refuses text after the first value, so "{} x" is an error and not an empty object.
        rb["failIfExtra"] = true;
        rb["stackLimit"] = stack_limit;
        std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
        try {
            return reader->parse(text.data(), text.data() + text.size(), &out, &errs);
        }
        catch (const Json::Exception& err) { // nesting beyond the stack limit
            errs = err.what();
            return false;
        }
    }

} // namespace Veltrane::Persist
