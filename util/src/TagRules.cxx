/*
 * Maps tags to other tags through regular-expression rules read from configuration.
 * Context::configure turns a list of rule sets into a table keyed by category and then by set
 * index, with parse_ruleset and make_rule compiling each expression once. Later lookups pick one
 * ruleset from that table, and transform tries its rules in order and unites the outputs of those
 * that match. Configuration errors surface as ValueError while the rules are parsed, before the
 * table is replaced.
 */
#include "VeltraneUtil/TagRules.h"

#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"

#include <boost/regex.hpp>

#include <stdexcept>

namespace Veltrane::tagrules {

    /// A compiled expression. Boost's matcher keeps its own stack on the heap and gives up
    /// on runaway matches, so a long tag cannot exhaust the call stack.
    class Pattern {
      public:
        explicit Pattern(const std::string& text) : m_re(text, boost::regex::perl) {}
        // regex_match must consume the whole tag, so "raw" does not match "raw0" while "raw.*"
        // does.
        bool match(const std::string& tag) const { return boost::regex_match(tag, m_re); }

      private:
        boost::regex m_re;
    };

} // namespace Veltrane::tagrules

using namespace Veltrane;
using namespace Veltrane::tagrules;

namespace {

    // The expression parser recurses on nesting; tag expressions are short.
    constexpr size_t kMaxPattern = 1024;

    /// A tag for messages: long ones shortened.
    std::string shown(const std::string& text) {
        // A text of 64 characters stays whole; one of 65 becomes its first 64 plus the dots, 67 in
        // all.
        return text.size() <= 64 ? text : text.substr(0, 64) + "...";
    }

    Rule make_rule(const std::string& pattern, const Configuration& jout,
                   const std::string& where) {
        const std::string what =
            String::format("tag rules: %s, rule \"%s\"", where, shown(pattern));
        // Tested before the expression reaches the Pattern constructor, so the parser's recursion
        // is bounded by the text length.
        if (pattern.size() > kMaxPattern) {
            raise<ValueError>("%s: expression of %d characters, at most %d allowed", what,
                              pattern.size(), kMaxPattern);
        }
        Rule rule;
        rule.pattern = pattern;
        // A single string and a list of strings are both accepted. An empty list passes too and
        // gives a rule that can match without adding a tag.
        if (jout.isString()) {
            rule.tags.insert(jout.asString());
        }
        else if (jout.isArray()) {
            for (Json::ArrayIndex ind = 0; ind < jout.size(); ++ind) {
                if (!jout[ind].isString()) {
                    raise<ValueError>("%s: output tag %d must be a string, got %s", what, ind,
                                      shown(dump_json(jout[ind])));
                }
                rule.tags.insert(jout[ind].asString());
            }
        }
        else {
            raise<ValueError>("%s: output must be a tag or a list of tags, got %s", what,
                              shown(dump_json(jout)));
        }
        try {
            rule.regex = std::make_shared<const Pattern>(pattern);
        }
        catch (const std::exception& err) {
            raise<ValueError>("%s: invalid regular expression: %s", what, err.what());
        }
        return rule;
    }

} // namespace

bool Rule::match(const tag_t& tag) const {
    try {
        // A Rule whose regex was not set matches nothing. The matcher can throw on an expression
        // that is too costly for the tag, which the handler turns into a ValueError naming both.
        return regex && regex->match(tag);
    }
    catch (const std::exception& err) {
        raise<ValueError>("tag rules: rule \"%s\" cannot be matched against tag \"%s\": %s",
                          shown(pattern), shown(tag), err.what());
    }
}

ruleset_t tagrules::parse_ruleset(const Configuration& jrules, const std::string& where) {
    ruleset_t rules;
    // Null means no rules, not an error.
    if (jrules.isNull()) return rules;
    if (jrules.isObject()) {
        // Member names come sorted by key, not in the order written, so "a" is tried before "b"
        // either way. A list of pairs keeps its written order, which matters to a caller that
        // stops at the first match.
        for (const auto& key : jrules.getMemberNames()) {
            rules.push_back(make_rule(key, jrules[key], where));
        }
        return rules;
    }
    if (!jrules.isArray()) {
        raise<ValueError>("tag rules: %s: rules must be an object or a list of pairs, got %s",
                          where, shown(dump_json(jrules)));
    }
    for (Json::ArrayIndex ind = 0; ind < jrules.size(); ++ind) {
        const Configuration& pair = jrules[ind];
        if (!pair.isArray() || pair.size() != 2 || !pair[0].isString()) {
            raise<ValueError>("tag rules: %s: rule %d must be a pair [expression, output], got %s",
                              where, ind, shown(dump_json(pair)));
        }
        rules.push_back(make_rule(pair[0].asString(), pair[1], where));
    }
    return rules;
}

tagset_t tagrules::transform(const tag_t& tag, const ruleset_t& rules, bool all) {
    tagset_t ret;
    for (const auto& rule : rules) {
        if (!rule.match(tag)) continue;
        ret.insert(rule.tags.begin(), rule.tags.end());
        // Without all, the first matching rule decides, even if its own output is empty.
        if (!all) break;
    }
    return ret;
}

// Each tag is transformed separately, so with all false every tag still gets its own first match
// before the results are united.
tagset_t tagrules::transform(const std::vector<tag_t>& tags, const ruleset_t& rules, bool all) {
    tagset_t ret;
    for (const auto& tag : tags) {
        auto one = transform(tag, rules, all);
        ret.insert(one.begin(), one.end());
    }
    return ret;
}

// Builds everything in locals and assigns the members last, so an exception leaves the earlier
// configuration in force. Null input clears the rules.
void Context::configure(const Configuration& jcfg) {
    std::map<std::string, std::map<size_t, ruleset_t>> rules;
    size_t nsets = 0;
    if (!jcfg.isNull()) {
        if (!jcfg.isArray()) {
            raise<ValueError>("tag rules: must be a list of rule sets, got %s",
                              shown(dump_json(jcfg)));
        }
        nsets = jcfg.size();
        for (Json::ArrayIndex ind = 0; ind < jcfg.size(); ++ind) {
            const Configuration& jset = jcfg[ind];
            // A null set is skipped but keeps its index: [null, {"trace": {}}] stores "trace" at
            // index 1 and still counts two sets.
            if (jset.isNull()) continue;
            if (!jset.isObject()) {
                raise<ValueError>("tag rules: rule set %d must be an object, got %s", ind,
                                  shown(dump_json(jset)));
            }
            for (const auto& category : jset.getMemberNames()) {
                rules[category][ind] =
                    parse_ruleset(jset[category], String::format("rule set %d, category \"%s\"",
                                                                 ind, shown(category)));
            }
        }
    }
    m_rules = std::move(rules);
    m_nsets = nsets;
}

bool Context::has(const std::string& category) const { return m_rules.count(category) > 0; }

// Counts all configured sets, not just those naming the category, so that indexes below the result
// line up with the configured list.
size_t Context::size(const std::string& category) const { return has(category) ? m_nsets : 0; }

// An unknown category or index yields the shared empty ruleset. A reference into m_rules lasts
// only until the next configure call.
const ruleset_t& Context::ruleset(const std::string& category, size_t index) const {
    static const ruleset_t none;
    auto it = m_rules.find(category);
    if (it == m_rules.end()) return none;
    auto one = it->second.find(index);
    return one == it->second.end() ? none : one->second;
}

tagset_t Context::transform(size_t index, const std::string& category, const tag_t& tag) const {
    return tagrules::transform(tag, ruleset(category, index), true);
}
