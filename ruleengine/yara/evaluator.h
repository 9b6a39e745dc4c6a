// Evaluates the conditions of a rule set against one file, as the reference does:
// values may be undefined (value.h); a comparison or sum with an undefined value is
// undefined, "and"/"or" take it as false, "not" keeps it undefined, and a rule whose
// condition is not true does not match. Strings are looked for only when a condition
// asks about them (string_matches.h); module members come from their table
// (module_members.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ruleengine/yara/module_members.h"
#include "ruleengine/yara/rule_set.h"
#include "ruleengine/yara/string_matches.h"
#include "ruleengine/yara/value.h"

namespace quillvarden::yara {

class Evaluator {
public:
    Evaluator(const YaraRuleSet& set, const ScanInput& input);

    // Every rule's outcome, global rules applied per namespace.
    std::vector<bool> evaluateAll();
    // (rule, string) of the strings whose matches were more than are kept.
    const std::vector<std::pair<std::size_t, std::size_t>>& cappedStrings() const { return capped_; }

private:
    Value eval(const Expr& e);
    Value binary(const Expr& e);
    Value compare(Expr::Op op, const Value& a, const Value& b);
    Value arithmetic(Expr::Op op, const Value& a, const Value& b);
    Value module(const Expr& e);
    Value readInt(const Expr& e);
    Value quantified(const Expr& e, std::int64_t trueCount, std::int64_t total);
    Value ofStrings(const Expr& e);
    Value forOf(const Expr& e);
    Value forIn(const Expr& e);
    Value nthMatch(const Expr& e, bool length);
    std::size_t stringOf(const Expr& e) const;
    const std::vector<StringMatch>& matches(std::size_t string);
    // Whether the string matches at all: needs less than all of its matches.
    bool found(std::size_t string);

    const YaraRuleSet& set_;
    const ScanInput& input_;
    StringMatcher strings_;
    ModuleScan modules_;
    std::size_t rule_ = 0;  // the rule being evaluated
    std::vector<std::optional<std::vector<StringMatch>>> cache_;  // the current rule's strings
    std::vector<std::int8_t> existence_;  // -1 not asked yet
    std::vector<std::uint32_t> placesAsked_;  // "at" questions so far, by string
    std::vector<std::int8_t> results_;
    std::vector<std::pair<std::string, Value>> variables_;
    std::vector<std::size_t> anonymous_;  // the current string of enclosing for..of loops
    std::uint64_t steps_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> capped_;
};

}  // namespace quillvarden::yara
