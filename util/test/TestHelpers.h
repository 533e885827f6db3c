#pragma once

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/Exceptions.h"

#include <cstdlib>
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

#ifdef VELTRANE_SOURCE_DIR
    /// Tests find the toy data of data/ when the environment names no search path: ctest
    /// passes only the first entry of a list-valued ENVIRONMENT through gtest_discover_tests.
    inline const bool kDefaultDataPath =
        ::setenv("VELTRANE_PATH", VELTRANE_SOURCE_DIR "/data", 0) == 0;
#endif

} // namespace Veltrane::Testing
