#pragma once
// Exception and JSON helpers of the tests.

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace Veltrane::TestSupport {

    /// The message of the E that call throws, or "(no throw)"; other exceptions pass through.
    template <typename E> std::string message_of(const std::function<void()>& call) {
        try {
            call();
        }
        catch (const E& err) {
            return error_message(err);
        }
        return "(no throw)";
    }

    /// Expect that the call throws E with exactly the message.
    template <typename E>
    void expect_error(const std::function<void()>& call, const std::string& message) {
        EXPECT_EQ(message_of<E>(call), message);
    }

    /// A JSON value from text.
    Configuration parse_json(const std::string& text);

    /// A fresh path in the test temporary directory, named after the running test; whatever
    /// stood there is removed.
    inline std::string temp_path(const std::string& name) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string stem = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
        for (auto& c : stem)
            if (c == '/') c = '_';
        const std::string ret = ::testing::TempDir() + "/" + stem + "." + name;
        std::remove(ret.c_str());
        return ret;
    }

#ifdef VELTRANE_SOURCE_DIR
    /// A test program run by hand, outside ctest, finds the toy data of data/.
    inline const bool kDefaultDataPath =
        ::setenv("VELTRANE_PATH", VELTRANE_SOURCE_DIR "/data", 0) == 0;
#endif

} // namespace Veltrane::TestSupport

// Names the tests used before the helpers were shared.
namespace Veltrane::Testing {
    using TestSupport::message_of;
    using TestSupport::parse_json;
} // namespace Veltrane::Testing
