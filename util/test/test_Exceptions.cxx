/*
 * Exercises the error, string and configuration helpers together, since the errors are built from
 * formatted text and the configuration getters report through them. The exception tests throw
 * through raise, catch by a base class and then look at two texts: error_message, which is the
 * bare message, and what(), which adds the type, the throw location and a stack trace.
 */
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/String.h"
#include "VeltraneUtil/Type.h"

#include <gtest/gtest.h>

using namespace Veltrane;

TEST(Exceptions, RaiseFormatsAndFamilyCatches) {
    try {
        // A KeyError is raised and caught as a ValueError, so handlers for the wider class also
        // take the narrower one.
        raise<KeyError>("no tensor at datapath \"%s\" (%d)", "a/b", 3);
        FAIL();
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), "no tensor at datapath \"a/b\" (3)");
        const std::string what = err.what();
        EXPECT_NE(what.find("no tensor at datapath"), std::string::npos);
        EXPECT_NE(what.find("Veltrane::KeyError"), std::string::npos);
        EXPECT_NE(what.find("stacktrace"), std::string::npos);
    }
    EXPECT_THROW(raise<RuntimeError>("x"), Exception);
    EXPECT_THROW(raise<FactoryException>("x"), std::exception);
    // Placeholders that do not fit raise the formatter's own error.
    EXPECT_THROW(String::format("%d %d", 1), boost::io::format_error);
}

namespace {
    // The line number goes out through a reference because the function never returns. It is
    // computed as the line after the assignment, so the two statements must stay on adjacent
    // lines; even a comment between them would make the expected number wrong.
    [[noreturn]] void raise_here(int& line) {
        line = __LINE__ + 1;
        raise<ValueError>(std::string("bad value %d"), 7);
    }
} // namespace

TEST(Exceptions, WhatNamesTheThrowLocation) {
    int line = 0;
    try {
        raise_here(line);
        FAIL();
    }
    catch (const ValueError& err) {
        const std::string what = err.what();
        const std::string where =
            String::format("test_Exceptions.cxx(%d): Throw in function ", line);
        EXPECT_NE(what.find(where), std::string::npos) << what;
        EXPECT_NE(what.find("raise_here"), std::string::npos) << what;
        // Boost prints this phrase when an exception carries no location, so its absence shows
        // that raise attached one.
        EXPECT_EQ(what.find("Throw location unknown"), std::string::npos) << what;
        EXPECT_NE(what.find("bad value 7"), std::string::npos) << what;
        EXPECT_EQ(*boost::get_error_info<boost::throw_line>(err), line);
    }
}

TEST(String, SplitAndParsePair) {
    // Empty fields are kept: the double colon yields an empty third part, and an empty string
    // yields one empty part, not an empty list.
    EXPECT_EQ(String::split("a:b::c"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(String::split(""), (std::vector<std::string>{""}));
    using pair_t = std::pair<std::string, std::string>;
    EXPECT_EQ(String::parse_pair("AnodePlane:7"), pair_t("AnodePlane", "7"));
    EXPECT_EQ(String::parse_pair("FftwDFT"), pair_t("FftwDFT", ""));
    // Only the first colon splits, so the second part may contain more of them.
    EXPECT_EQ(String::parse_pair("a:b:c"), pair_t("a", "b:c"));
    EXPECT_EQ(String::format("frames/%d", -1), "frames/-1");
    EXPECT_EQ(demangle(typeid(ValueError).name()), "Veltrane::ValueError");
}

TEST(Configuration, GetWithFallbacksAndDotPaths) {
    Configuration cfg;
    cfg["a"]["b"] = 3;
    cfg["s"] = "x";
    cfg["n"] = Json::nullValue;
    cfg["v"].append(1);
    cfg["v"].append(2);
    EXPECT_EQ(get<int>(cfg, "a.b", 7), 3);
    EXPECT_EQ(get<int>(cfg, "a.c", 7), 7);
    // An explicit null counts as absent and gives the default, just as the missing "a.c" does.
    EXPECT_EQ(get<int>(cfg, "n", 7), 7);
    EXPECT_EQ(get<std::string>(cfg, "s", ""), "x");
    EXPECT_EQ(get<std::vector<int>>(cfg, "v"), (std::vector<int>{1, 2}));
    // Walking into a string yields null instead of an error.
    EXPECT_TRUE(branch(cfg, "s.t").isNull());
    try {
        // A value that is present but of the wrong type throws and names its path; the default
        // does not hide it.
        get<int>(cfg, "s", 0);
        FAIL();
    }
    catch (const ValueError& err) {
        EXPECT_NE(error_message(err).find("configuration \"s\""), std::string::npos);
    }
    EXPECT_EQ(dump_json(cfg["a"]), "{\"b\":3}");
}
