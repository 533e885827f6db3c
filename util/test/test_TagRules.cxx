/*
 * Tests rules that turn a tag into output tags by regular expression. A configuration is a list of
 * rule sets, each keyed by category, and Context looks rules up by category and position in that
 * list. The free functions parse_ruleset and transform do the same work on a single rule set,
 * without a Context. The tests cover matching, rule order, long tags, error messages and what
 * remains after a failed configure.
 */
#include "TestHelpers.h"
#include "VeltraneUtil/TagRules.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace Veltrane;
using tagrules::tagset_t;
using Testing::message_of;
using Testing::parse_json;

namespace {

    // Shows the accepted shapes: rules as an object or as a list of [expression, output] pairs, an
    // output as one tag or a list of tags, and null in place of a rule set. The null still takes
    // position 2, so the last set is number 3.
    const char* kRules = R"([
        {"frame": {".*": "orig0"},
         "trace": {"gauss": "gauss0", "wiener": ["wiener0", "w"], "gau.*": "g", "raw": []}},
        {"trace": [["gau.*", "first"], ["gauss", "second"]]},
        null,
        {"frame": {"orig|sim": ["frame3"]}}
    ])";

    tagrules::Context context() {
        tagrules::Context ctx;
        ctx.configure(parse_json(kRules));
        return ctx;
    }

    struct MatchCase {
        size_t index;
        std::string category, tag;
        tagset_t want;
    };

    // GoogleTest finds this operator through the parameter's namespace and uses it to describe a
    // failing case; without it the report would fall back to raw bytes.
    std::ostream& operator<<(std::ostream& os, const MatchCase& c) {
        return os << "set " << c.index << " " << c.category << " \"" << c.tag << "\"";
    }

    class TagRuleMatch : public ::testing::TestWithParam<MatchCase> {};

} // namespace

// Each case builds its own context from kRules, so no case depends on another.
TEST_P(TagRuleMatch, OutputsOfEveryMatchingRule) {
    const auto& c = GetParam();
    EXPECT_EQ(context().transform(c.index, c.category, c.tag), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TagRuleMatch,
    ::testing::Values(
        // Every rule matching the whole tag contributes.
        MatchCase{0, "trace", "gauss", {"gauss0", "g"}}, MatchCase{0, "trace", "gaussian", {"g"}},
        MatchCase{0, "trace", "wiener", {"wiener0", "w"}},
        // Matches are of the whole tag, never of a part.
        MatchCase{0, "trace", "xgauss", {}}, MatchCase{0, "trace", "wiener1", {}},
        // A rule with no outputs matches and gives nothing.
        MatchCase{0, "trace", "raw", {}},
        // The empty tag matches only expressions that accept it.
        MatchCase{0, "trace", "", {}}, MatchCase{0, "frame", "", {"orig0"}},
        MatchCase{1, "trace", "gauss", {"first", "second"}},
        // Sets 2 (null) and 3 (no "trace") are empty; positions past the end give nothing.
        MatchCase{2, "trace", "gauss", {}}, MatchCase{3, "trace", "gauss", {}},
        MatchCase{9, "trace", "gauss", {}}, MatchCase{3, "frame", "sim", {"frame3"}},
        MatchCase{0, "other", "gauss", {}}));

TEST(TagRules, RuleSetsByCategoryAndPosition) {
    const auto ctx = context();
    EXPECT_TRUE(ctx.has("frame"));
    EXPECT_TRUE(ctx.has("trace"));
    EXPECT_FALSE(ctx.has("other"));
    // The size counts every position in the configured list, including the null set and set 3,
    // which have no "trace" rules.
    EXPECT_EQ(ctx.size("trace"), 4u);
    EXPECT_EQ(ctx.size("other"), 0u);
    // The rule "raw" counts although it has no outputs.
    EXPECT_EQ(ctx.ruleset("trace", 0).size(), 4u);
    EXPECT_TRUE(ctx.ruleset("frame", 1).empty());
    EXPECT_TRUE(ctx.ruleset("frame", 7).empty());

    tagrules::Context none;
    // A null configuration is accepted and means no rules, the same as an empty list.
    none.configure(Configuration());
    EXPECT_FALSE(none.has("frame"));
    none.configure(parse_json("[]"));
    EXPECT_FALSE(none.has("trace"));
    EXPECT_TRUE(none.transform(0, "trace", "gauss").empty());
}

TEST(TagRules, ManyRuleSetsOfDistinctCategoriesStaySmall) {
    // Rule set i names category ci alone: kept as given, not as a full table of rule sets.
    const int nsets = 20000;
    Configuration cfg(Json::arrayValue);
    // Indexing a Json value creates what is missing, so this line grows the array and makes the
    // nested objects as it goes.
    for (int ind = 0; ind < nsets; ++ind)
        cfg[ind]["c" + std::to_string(ind)]["t"] = "out";
    tagrules::Context ctx;
    ctx.configure(cfg);
    // Each category reports the full list length, yet storing that many sets for each of the 20000
    // categories would take 20000 x 20000 = 400 million entries.
    EXPECT_EQ(ctx.size("c12345"), size_t(nsets));
    EXPECT_EQ(ctx.transform(12345, "c12345", "t"), (tagset_t{"out"}));
    EXPECT_TRUE(ctx.ruleset("c12345", 0).empty());
}

TEST(TagRules, FirstMatchingRuleOnlyWhenNotAll) {
    // A list keeps its order; an object orders its rules by key.
    const auto listed = tagrules::parse_ruleset(
        parse_json(R"([["b.*", "from-b"], ["a.*|b.*", "from-ab"]])"), "listed");
    // Both rules match "bx". With the last argument false the search stops at the first match, so
    // the order of the list decides the result.
    EXPECT_EQ(tagrules::transform("bx", listed, false), (tagset_t{"from-b"}));
    EXPECT_EQ(tagrules::transform("bx", listed, true), (tagset_t{"from-b", "from-ab"}));
    const auto keyed =
        tagrules::parse_ruleset(parse_json(R"({"b.*": "from-b", "a.*|b.*": "from-ab"})"), "keyed");
    // The key "a.*|b.*" sorts before "b.*", so it comes first here although it is written second.
    EXPECT_EQ(tagrules::transform("bx", keyed, false), (tagset_t{"from-ab"}));

    // Several tags: the union of their outputs.
    const std::vector<std::string> tags{"ax", "bx", "cx"};
    // "ax" gives from-ab, "bx" gives both outputs and "cx" matches nothing, which adds nothing and
    // is no error.
    EXPECT_EQ(tagrules::transform(tags, listed, true), (tagset_t{"from-b", "from-ab"}));
    EXPECT_EQ(tagrules::transform(std::vector<std::string>{}, listed, true), tagset_t{});
}

TEST(TagRules, LongTagsNeverExhaustTheStack) {
    // Simple expressions match long tags; a runaway match gives up with ValueError.
    const std::string tag(1000000, 'a');
    const auto simple = tagrules::parse_ruleset(parse_json(R"({"a.*": "a", "a+b": "ab"})"), "s");
    // The tag holds no "b", so "a+b" has to fail cleanly over a million characters while "a.*"
    // matches.
    EXPECT_EQ(tagrules::transform(tag, simple), (tagset_t{"a"}));
    const auto groups = tagrules::parse_ruleset(parse_json(R"({"(a|b)*": "ab"})"), "g");
    // The repeated group is what makes this match too deep for a tag of this length. Only the
    // start of the message is searched for, up to the first few characters of the tag.
    EXPECT_NE(message_of<ValueError>([&] {
                  tagrules::transform(tag, groups);
              }).find("tag rules: rule \"(a|b)*\" cannot be matched against tag \"aaaa"),
              std::string::npos);
}

TEST(TagRules, MalformedRulesRaiseValueErrorNamingThem) {
    // Each pair holds a configuration and the start of the message it must raise. Positions in the
    // messages count from 0: the second case puts its bad rule after an empty set, so it is
    // reported in rule set 1.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"([{"trace": {"gau(ss": "g"}}])",
         "tag rules: rule set 0, category \"trace\", rule \"gau(ss\": invalid regular "
         "expression: "},
        {R"([{}, {"frame": {"[x": "g"}}])",
         "tag rules: rule set 1, category \"frame\", rule \"[x\": invalid regular expression: "},
        {R"([{"trace": {"g": 5}}])", "tag rules: rule set 0, category \"trace\", rule \"g\": "
                                     "output must be a tag or a list of tags, got 5"},
        {R"([{"trace": {"g": ["a", 1]}}])",
         "tag rules: rule set 0, category \"trace\", rule \"g\": output tag 1 must be a string, "
         "got 1"},
        {R"([{"trace": [["g"]]}])",
         "tag rules: rule set 0, category \"trace\": rule 0 must be a pair [expression, "
         "output], got [\"g\"]"},
        {R"([{"trace": "gauss"}])", "tag rules: rule set 0, category \"trace\": rules must be "
                                    "an object or a list of pairs, got \"gauss\""},
        {R"([5])", "tag rules: rule set 0 must be an object, got 5"},
        {R"({"trace": {}})", "tag rules: must be a list of rule sets, got {\"trace\":{}}"},
    };
    for (const auto& one : cases) {
        const std::string& text = one.first;
        const std::string& want = one.second;
        tagrules::Context ctx;
        const auto msg = message_of<ValueError>([&] { ctx.configure(parse_json(text)); });
        // Only the beginning is compared, because the invalid expression messages go on with
        // further text after the colon.
        EXPECT_EQ(msg.substr(0, want.size()), want) << text;
    }

    // The parentheses balance, so the length alone is at fault: 600 + 600 = 1200 characters
    // against a limit of 1024.
    const std::string nested = std::string(600, '(') + std::string(600, ')');
    tagrules::Context ctx;
    Configuration cfg = parse_json(R"([{"trace": {}}])");
    cfg[0]["trace"][nested] = "deep";
    EXPECT_NE(message_of<ValueError>([&] {
                  ctx.configure(cfg);
              }).find("expression of 1200 characters, at most 1024 allowed"),
              std::string::npos);
}

TEST(TagRules, FailedConfigurationKeepsTheEarlierRules) {
    auto ctx = context();
    // The new rules must be parsed in full before they replace the old ones; otherwise the throw
    // would leave the context empty or half filled and the next check would fail.
    EXPECT_THROW(ctx.configure(parse_json(R"([{"trace": {"(": "x"}}])")), ValueError);
    EXPECT_EQ(ctx.transform(0, "trace", "gauss"), (tagset_t{"gauss0", "g"}));
}
