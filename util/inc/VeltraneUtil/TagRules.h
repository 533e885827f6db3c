#pragma once

#include "VeltraneIface/IConfigurable.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

/// Renaming of tags by ordered regular-expression rules.
///
/// Configuration form: a list of rule sets. Each rule set is an object mapping a category
/// name ("frame", "trace", ...) to its rules, given either as an object of
/// regular expression -> output, or as a list of [regular expression, output] pairs. An
/// output is one tag (a string) or a list of tags (possibly empty). For example
///
///     [ {"frame": {".*": "orig0"}, "trace": {"gauss": "gauss0", "wiener": ["w0", "w"]}},
///       {"trace": [["gauss", "gauss1"], ["gau.*", "g1"]]} ]
///
/// Rules keep the order of a list; the rules of an object come in the byte order of their
/// keys. Expressions are Perl-style and must match the whole tag. Rule set i of a category
/// is the category's entry in element i; an element without it (or a null element) gives
/// that category an empty rule set at position i. A category no element names has no rule
/// sets at all.
namespace Veltrane::tagrules {

    using tag_t = std::string;
    using tagset_t = std::set<tag_t>;

    class Pattern;

    /// One rule: an expression and the tags a matching tag becomes.
    struct Rule {
        std::string pattern;
        std::shared_ptr<const Pattern> regex;
        tagset_t tags;

        /// Whether the whole tag matches. A match too complex to decide raises ValueError
        /// naming the rule.
        bool match(const tag_t& tag) const;
    };
    using ruleset_t = std::vector<Rule>;

    /// The rules of one category as given in configuration (an object or a list of pairs);
    /// `where` names it in messages. Malformed rules, an invalid expression or one longer
    /// than 1024 characters raise ValueError naming the rule.
    ruleset_t parse_ruleset(const Configuration& jrules, const std::string& where);

    /// The outputs of the rules matching the tag, in rule order: of every matching rule
    /// when `all` is true, of the first only when false. Empty when none matches.
    tagset_t transform(const tag_t& tag, const ruleset_t& rules, bool all = true);

    /// The union of transform(tag, rules, all) over the tags.
    tagset_t transform(const std::vector<tag_t>& tags, const ruleset_t& rules, bool all = true);

    /// Rule sets by category and position, configured once and then only read.
    class Context {
      public:
        /// Replace the rules by those of a configuration of the form above (null is no
        /// rules). Anything else raises ValueError naming the rule set, category or rule.
        void configure(const Configuration& jcfg);

        /// Whether any rule set names the category.
        bool has(const std::string& category) const;
        /// The number of rule sets of a category that has any: one per element of the
        /// configuration; 0 for a category without rule sets.
        size_t size(const std::string& category) const;
        /// Rule set `index` of the category; an empty one when there is no such rule set.
        const ruleset_t& ruleset(const std::string& category, size_t index) const;

        /// The outputs of every rule of rule set `index` of the category that matches the
        /// tag; empty when none matches or there is no such rule set.
        tagset_t transform(size_t index, const std::string& category, const tag_t& tag) const;

      private:
        // Only the rule sets given: a category named by few of many elements stays small.
        std::map<std::string, std::map<size_t, ruleset_t>> m_rules;
        size_t m_nsets{0};
    };

} // namespace Veltrane::tagrules
