/*
 * Gives tests a detector table loaded through Persist, which must be an object or ValueError names
 * the file, and passes plugin names to the shared plugin manager one by one in the order given.
 */
#include "VeltraneUtil/Testing.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Persist.h"
#include "VeltraneUtil/PluginManager.h"

namespace Veltrane::Testing {

    Configuration detectors(const std::string& filename) {
        Configuration table = Persist::load(filename);
        if (!table.isObject()) {
            raise<ValueError>("detector table \"%s\" is not an object keyed by detector name",
                              filename);
        }
        return table;
    }

    void load_plugins(const std::vector<std::string>& names) {
        auto& pm = PluginManager::instance();
        for (const auto& name : names) {
            pm.add(name);
        }
    }

} // namespace Veltrane::Testing
