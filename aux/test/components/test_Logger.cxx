/*
 * Checks the logger a component gets when it is named: set_name() registers it as
 * group/class/instance, and captured lines must show the level, the centred group and the
 * component name.
 */
#include "LogCapture.h"

#include "VeltraneAux/Logger.h"
#include "VeltraneAux/TensorSetFanin.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {
    struct Grouped : Logger {
        explicit Grouped(const std::string& group) : Logger("Grouped", group) {}
        void say(const std::string& what) { log->warn(what); }
    };

    // Raise the level for loggers made while it lives.
    struct DebugLevel {
        DebugLevel() { spdlog::set_level(spdlog::level::debug); }
        // Sets info whatever the level was before, so these guards do not nest.
        ~DebugLevel() { spdlog::set_level(spdlog::level::info); }
    };
} // namespace

TEST(Logger, NamedLoggerAndLinePattern) {
    TensorSetFanin comp;
    EXPECT_EQ(comp.get_name(), "");
    // The capture must exist before set_name(), which itself writes the expected line.
    Testing::LogCapture logs;
    {
        DebugLevel lvl;
        comp.set_name("fan0");
    }
    EXPECT_EQ(comp.get_name(), "fan0");
    const std::regex line(
        R"(\[\d\d:\d\d:\d\d\.\d{3}\] D \[  aux   \] <TensorSetFanin:fan0> log name: "aux/TensorSetFanin/fan0" ?\n)");
    EXPECT_TRUE(std::regex_match(logs.text(), line)) << logs.text();
    EXPECT_TRUE(spdlog::get("aux/TensorSetFanin/fan0"));
}

TEST(Logger, GroupCentring) {
    // Groups are padded to eight characters with any odd space on the right: "aux" gets two before
    // and three after. Longer names are not cut.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"aux", "[  aux   ]"},      {"glue", "[  glue  ]"},       {"g", "[   g    ]"},
        {"exactly8", "[exactly8]"}, {"ninechars", "[ninechars]"},
    };
    for (const auto& [group, want] : cases) {
        Testing::LogCapture logs;
        Grouped comp(group);
        comp.set_name("i");
        comp.say("hello");
        EXPECT_TRUE(logs.contains("W " + want + " <Grouped:i> hello")) << logs.text();
    }
}
