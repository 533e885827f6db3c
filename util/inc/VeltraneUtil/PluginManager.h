#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Veltrane {

    /// A loaded plug-in library.
    class Plugin {
      public:
        Plugin(void* handle, const std::string& name, const std::string& path);
        ~Plugin();
        const std::string& name() const { return m_name; }
        /// Where it was loaded from.
        const std::string& path() const { return m_path; }
        /// Address of a symbol, or null.
        void* raw(const std::string& symbol) const;
        bool contains(const std::string& symbol) const { return raw(symbol) != nullptr; }

      private:
        void* m_handle;
        std::string m_name, m_path;
    };

    /// Loads plug-ins by name. The plug-in N is the library libN.so, looked for in the
    /// directories of search_path(), then on the system loader's search path.
    class PluginManager {
      public:
        static PluginManager& instance();

        /// Load (or return the already loaded) plug-in; throws RuntimeError, listing every
        /// path tried and why it failed, when it cannot be loaded. A non-empty libpath names
        /// the file to open directly.
        Plugin* add(const std::string& name, const std::string& libpath = "");
        /// The loaded plug-in of the name, or null.
        Plugin* get(const std::string& name) const;
        /// The first loaded plug-in, in load order, that provides the symbol, or null.
        Plugin* find(const std::string& symbol) const;

        /// The directories searched for plug-ins, in order: those of the colon-separated
        /// VELTRANE_PLUGIN_PATH (empty entries skipped), then the toolkit's own library
        /// directory (Installation::library_directory()).
        static std::vector<std::string> search_path();

      private:
        mutable std::mutex m_mutex;
        std::map<std::string, std::unique_ptr<Plugin>> m_plugins;
        std::vector<Plugin*> m_order;
    };

} // namespace Veltrane
