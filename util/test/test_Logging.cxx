/*
 * Checks how loggers, their patterns and the global level work together with outputs that come and
 * go. Captures are attached while they are in scope and the text they collected is searched
 * afterwards. Loggers and the level are shared by the whole process, so each test uses its own
 * logger names and sets the levels it depends on.
 */
#include "LogCapture.h"
#include "TestHelpers.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Logging.h"

#include <gtest/gtest.h>

using namespace Veltrane;
using TestSupport::LogCapture;

// Each logger formats with its own pattern; every output gets the finished line.
TEST(Logging, EveryOutputGetsEachLoggersOwnLine) {
    // The flag false keeps a pattern of its own for this logger; true puts the other one on the
    // shared pattern.
    auto own = Log::logger("logging-test/own", false);
    own->set_pattern("<own> %v");
    auto shared = Log::logger("logging-test/shared", true);
    own->set_level(spdlog::level::info);
    shared->set_level(spdlog::level::info);
    LogCapture first;
    {
        LogCapture second;
        own->info("one");
        shared->info("two");
        EXPECT_TRUE(second.contains("<own> one\n")) << second.text();
        EXPECT_TRUE(second.contains("two\n")) << second.text();
        EXPECT_FALSE(second.contains("<own> two")) << second.text();
    }
    own->info("three");
    // Equal first and last positions mean that the line does not occur twice, although two
    // captures were attached when it was logged.
    EXPECT_EQ(first.text().find("<own> one\n"), first.text().rfind("<own> one\n"));
    EXPECT_TRUE(first.contains("<own> three\n")) << first.text();
}

// The level given by a program (its --log-level) holds for the loggers made before and after.
TEST(Logging, SetLevelHoldsForEveryLogger) {
    auto before = Log::logger("logging-test/before", false);
    // Starting at trace shows that the global call also overrides a level set on the logger
    // itself.
    before->set_level(spdlog::level::trace);
    LogCapture cap;
    Log::set_level("warn");
    auto after = Log::logger("logging-test/after", false);
    before->info("hidden before");
    after->info("hidden after");
    after->warn("shown after");
    Log::set_level("debug");
    before->debug("shown before");
    Log::set_level("off");
    before->error("hidden error");
    // The level outlives this test, so leaving it at "off" would silence loggers used later.
    Log::set_level("info");
    EXPECT_FALSE(cap.contains("hidden")) << cap.text();
    EXPECT_TRUE(cap.contains("shown after")) << cap.text();
    EXPECT_TRUE(cap.contains("shown before")) << cap.text();
    EXPECT_EQ(TestSupport::message_of<ValueError>([] { Log::set_level("loud"); }),
              "unknown log level \"loud\"");
}
