// JSON values: the UTF-8 check that every JSON writer makes.
#include "VeltraneUtil/Configuration.h"

#include <gtest/gtest.h>

#include <string>

using namespace Veltrane;

namespace {

    // The text is a std::string, not a C string, so that a case can hold a NUL byte: EmbeddedNul
    // passes the length 3, where a plain literal would end after "a".
    struct Utf8Case {
        const char* name;
        std::string text;
        bool valid;
    };

    // The cases sit on both sides of UTF-8's limits. F4 8F BF BF is U+10FFFF, the last code point,
    // and F4 90 80 80 is one past it. C0 AF would decode to 0x2F, which fits in one byte, so the
    // two-byte form is overlong. ED A0 80 is the surrogate U+D800.
    const Utf8Case utf8_cases[] = {
        {"Empty", "", true},
        {"Ascii", "frames/12 tag", true},
        {"TwoBytes", "\xc3\xa9", true},
        {"ThreeBytes", "\xe2\x82\xac", true},
        {"FourBytes", "\xf0\x9f\x98\x80", true},
        {"LastCodePoint", "\xf4\x8f\xbf\xbf", true},
        {"EmbeddedNul", std::string("a\0b", 3), true},
        {"StrayContinuation", "\x80", false},
        {"LeadAtEnd", "ab\xc3", false},
        {"MissingContinuation", "\xe2\x82x", false},
        {"OverlongTwo", "\xc0\xaf", false},
        {"OverlongThree", "\xe0\x80\xaf", false},
        {"OverlongFour", "\xf0\x80\x80\xaf", false},
        {"Surrogate", "\xed\xa0\x80", false},
        {"BeyondLast", "\xf4\x90\x80\x80", false},
        {"LeadF5", "\xf5\x80\x80\x80", false},
        {"Latin1", "caf\xe9", false},
    };

    class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

    TEST_P(Utf8, IsRecognised) { EXPECT_EQ(is_utf8(GetParam().text), GetParam().valid); }

    // The case name becomes part of the test name, so it must be unique in the table and made of
    // letters and digits.
    INSTANTIATE_TEST_SUITE_P(Table, Utf8, ::testing::ValuesIn(utf8_cases),
                             [](const auto& info) { return std::string(info.param.name); });

    // Returns the error text, or an empty string when the check passes, so both outcomes can be
    // compared as strings.
    std::string refusal(const Configuration& val) {
        try {
            check_utf8(val, "set 3");
        }
        catch (const ValueError& err) {
            return error_message(err);
        }
        return "";
    }

} // namespace

TEST(Utf8, CheckNamesTheKey) {
    Configuration md;
    md["tag"] = "ok \xc3\xa9";
    md["deep"]["list"][0] = 1;
    md["deep"]["list"][1] = "x";
    EXPECT_EQ(refusal(md), "");

    Configuration bad = md;
    // An array index joins the dotted path like any other key.
    bad["deep"]["list"][1] = "\x80";
    EXPECT_EQ(refusal(bad), "set 3: key \"deep.list.1\" holds text that is not valid UTF-8");

    Configuration badkey = md;
    // The bad byte of a key is spelled out as a four-character escape, which keeps the message
    // itself valid UTF-8.
    badkey["deep"]["caf\xe9"] = 1;
    EXPECT_EQ(refusal(badkey), "set 3: key \"deep.caf\\xe9\" is not valid UTF-8");

    // A bare top-level value has no path, so the message names no key.
    EXPECT_EQ(refusal(Configuration("\xff")), "set 3: text is not valid UTF-8");
}
