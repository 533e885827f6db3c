#include "VeltraneUtil/PluginManager.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Logging.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

namespace Veltrane {

    Plugin::Plugin(void* handle, const std::string& name, const std::string& path)
        : m_handle(handle), m_name(name), m_path(path) {}

    // Plug-ins stay loaded: their code backs factories that live until process exit.
    Plugin::~Plugin() {}

    void* Plugin::raw(const std::string& symbol) const {
        dlerror();
        return dlsym(m_handle, symbol.c_str());
    }

    PluginManager& PluginManager::instance() {
        static PluginManager pm;
        return pm;
    }

    namespace {
        bool is_file(const std::string& path) {
            struct stat st;
            return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
    } // namespace

    Plugin* PluginManager::add(const std::string& name, const std::string& libpath) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_plugins.find(name);
        if (it != m_plugins.end()) {
            return it->second.get();
        }
        const std::string libname = "lib" + name + ".so";
        std::vector<std::string> tries;
        if (!libpath.empty()) {
            tries.push_back(libpath);
        }
        else {
            if (const char* env = std::getenv("VELTRANE_PLUGIN_PATH")) {
                for (const auto& dir : String::split(env, ":")) {
                    if (dir.empty()) continue;
                    const std::string full = dir + "/" + libname;
                    if (is_file(full)) tries.push_back(full);
                }
            }
            tries.push_back(libname); // the system loader's search path
        }
        std::string errors;
        for (const auto& path : tries) {
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
            if (!handle) {
                const char* err = dlerror();
                errors += std::string("\n  ") + (err ? err : path);
                continue;
            }
            auto plugin = std::make_unique<Plugin>(handle, name, path);
            Plugin* ret = plugin.get();
            m_plugins[name] = std::move(plugin);
            m_order.push_back(ret);
            Log::logger("plugin", true)->debug("loaded plugin \"{}\" from {}", name, path);
            return ret;
        }
        raise<RuntimeError>("failed to load plugin \"%s\":%s", name, errors);
    }

    Plugin* PluginManager::get(const std::string& name) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_plugins.find(name);
        return it == m_plugins.end() ? nullptr : it->second.get();
    }

    Plugin* PluginManager::find(const std::string& symbol) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Plugin* plugin : m_order) {
            if (plugin->contains(symbol)) {
                return plugin;
            }
        }
        return nullptr;
    }

} // namespace Veltrane
