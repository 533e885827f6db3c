#pragma once

#include "VeltraneIface/IConfigurable.h"

#include <string>
#include <vector>

namespace Veltrane::Testing {

    /// The detector table of a file found through Persist (VELTRANE_PATH): an object keyed
    /// by detector name, each entry naming its "wires" file and its "fields" file (or a
    /// list of them). A file that is not such an object raises ValueError naming it.
    Configuration detectors(const std::string& filename = "detectors.jsonnet");

    /// Load the named plug-ins, in order, through the plug-in manager; a plug-in that
    /// cannot be loaded raises RuntimeError.
    void load_plugins(const std::vector<std::string>& names);

} // namespace Veltrane::Testing
