/*
 * Parses the text by streaming it into the configuration value it returns.
 */
#include "TestHelpers.h"

#include <sstream>

namespace Veltrane::TestSupport {

    Configuration parse_json(const std::string& text) {
        Configuration ret;
        std::istringstream(text) >> ret;
        return ret;
    }

} // namespace Veltrane::TestSupport
