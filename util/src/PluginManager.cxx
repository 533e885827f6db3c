/*
 * Loads shared libraries by plug-in name, remembers them for the life of the process and looks
 * symbols up in them. Loading tries a given path alone, or else the environment's directories, the
 * installation's library directory and finally the system loader. Successful loads enter both a
 * map by name and a list in load order, and one mutex guards the two.
 */
#include "VeltraneUtil/PluginManager.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Installation.h"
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
        // Clears any earlier error, so a dlerror() call after the lookup can only report on this
        // symbol.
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
        // The lock stays held across dlopen, so static initialisers of a plug-in must not call
        // add, get or find on the manager.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_plugins.find(name);
        if (it != m_plugins.end()) {
            // A name that is already loaded wins over libpath: a second call with another path
            // still returns the first plug-in.
            return it->second.get();
        }
        const std::string libname = "lib" + name + ".so";
        // Every path tried, with why it failed.
        std::string errors;
        auto try_open = [&](const std::string& path, bool must_exist) -> Plugin* {
            if (must_exist && !is_file(path)) {
                errors += "\n  " + path + ": no such file";
                return nullptr;
            }
            // RTLD_NOW makes unresolved symbols fail here rather than at first use, and
            // RTLD_GLOBAL offers this library's symbols to those loaded later.
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
            if (!handle) {
                // dlerror() clears its state when read, so it is called once and the result kept.
                const char* err = dlerror();
                errors += "\n  " + (err ? std::string(err) : path + ": cannot be loaded");
                return nullptr;
            }
            auto plugin = std::make_unique<Plugin>(handle, name, path);
            Plugin* ret = plugin.get();
            m_plugins[name] = std::move(plugin);
            m_order.push_back(ret);
            Log::logger("plugin", true)->debug("loaded plugin \"{}\" from {}", name, path);
            return ret;
        };
        if (!libpath.empty()) {
            if (Plugin* ret = try_open(libpath, false)) return ret;
            raise<RuntimeError>("failed to load plugin \"%s\":%s", name, errors);
        }
        for (const auto& dir : search_path()) {
            if (Plugin* ret = try_open(dir + "/" + libname, true)) return ret;
        }
        // Last, the system loader's search path (LD_LIBRARY_PATH, its cache).
        if (Plugin* ret = try_open(libname, false)) return ret;
        raise<RuntimeError>("failed to load plugin \"%s\"; tried:%s", name, errors);
    }

    std::vector<std::string> PluginManager::search_path() {
        std::vector<std::string> dirs;
        if (const char* env = std::getenv("VELTRANE_PLUGIN_PATH")) {
            // Empty fields are dropped, so "a::b" gives just a and b.
            for (const auto& dir : String::split(env, ":")) {
                if (!dir.empty()) dirs.push_back(dir);
            }
        }
        if (const std::string own = Installation::library_directory(); !own.empty())
            dirs.push_back(own);
        return dirs;
    }

    Plugin* PluginManager::get(const std::string& name) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_plugins.find(name);
        return it == m_plugins.end() ? nullptr : it->second.get();
    }

    Plugin* PluginManager::find(const std::string& symbol) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Load order decides when several plug-ins define the symbol: the earliest one loaded is
        // returned.
        for (Plugin* plugin : m_order) {
            if (plugin->contains(symbol)) {
                return plugin;
            }
        }
        return nullptr;
    }

} // namespace Veltrane
