#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/Exceptions.h"

#include <functional>
#include <sstream>
#include <string>

namespace Veltrane::Testing {

    /// The message of the E that call throws, or "(no throw)".
    template <typename E> std::string message_of(const std::function<void()>& call) {
        try {
            call();
        }
        catch (const E& err) {
            return error_message(err);
        }
        return "(no throw)";
    }

    /// A JSON value from text.
    inline Configuration parse_json(const std::string& text) {
        Configuration ret;
        std::istringstream(text) >> ret;
        return ret;
    }

} // namespace Veltrane::Testing
