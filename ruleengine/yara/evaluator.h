// Evaluates the conditions of a rule set against one file, as the reference does:
// values may be undefined (a read beyond the data, a missing match, a division by
// zero); a comparison or sum with an undefined value is undefined, "and"/"or" take it
// as false, "not" keeps it undefined, and a rule whose condition is not true does
// not match. Strings are looked for only when a condition asks about them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ruleengine/yara/modules.h"
#include "ruleengine/yara/rule_set.h"

namespace quillvarden::yara {

struct StringMatch {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct Value {
    enum class Type { Undefined, Int, Float, Text };
    Type type = Type::Undefined;
    std::int64_t i = 0;
    double f = 0;
    std::string s;

    static Value undefined() { return {}; }
    static Value integer(std::int64_t v) {
        Value x;
        x.type = Type::Int;
        x.i = v;
        return x;
    }
    static Value boolean(bool v) { return integer(v ? 1 : 0); }
    static Value real(double v) {
        Value x;
        x.type = Type::Float;
        x.f = v;
        return x;
    }
    static Value text(std::string v) {
        Value x;
        x.type = Type::Text;
        x.s = std::move(v);
        return x;
    }
    bool defined() const { return type != Type::Undefined; }
    // In a boolean context: undefined is false.
    bool truthy() const {
        switch (type) {
            case Type::Int: return i != 0;
            case Type::Float: return f != 0;
            case Type::Text: return !s.empty();
            default: return false;
        }
    }
};

// A reference in the condition to a rule that was not loaded: its name.
std::optional<std::string> referencesMissingRule(const Expr& expr, const std::vector<std::string>& missing);

class Evaluator {
public:
    Evaluator(const YaraRuleSet& set, const ScanInput& input);

    // Every rule's outcome, global rules applied per namespace.
    std::vector<bool> evaluateAll();

private:
    Value eval(const Expr& e);
    Value binary(const Expr& e);
    Value compare(Expr::Op op, const Value& a, const Value& b);
    Value arithmetic(Expr::Op op, const Value& a, const Value& b);
    Value module(const Expr& e);
    Value bytesFunction(const Expr& e);
    Value readInt(const Expr& e);
    Value quantified(const Expr& e, std::int64_t trueCount, std::int64_t total);
    Value ofStrings(const Expr& e);
    Value forOf(const Expr& e);
    Value forIn(const Expr& e);
    Value nthMatch(const Expr& e, bool length);
    std::size_t stringOf(const Expr& e) const;

    void collectHits();
    bool keyHit(std::size_t key) const;
    template <typename Visit>
    void forEachHit(std::size_t key, Visit visit) const;
    const std::vector<StringMatch>& matches(std::size_t string);
    std::vector<StringMatch> findMatches(const CompiledString& s) const;
    bool fullwordAt(std::size_t start, std::size_t length, bool wide) const;
    const PeInfo& pe();

    const YaraRuleSet& set_;
    const ScanInput& input_;
    std::size_t rule_ = 0;  // the rule being evaluated
    // Atom hits, sorted by (key, position); keys whose hits were too many to keep are
    // searched for again when needed.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hits_;
    std::vector<std::uint32_t> overflowKeys_;
    std::vector<std::optional<std::vector<StringMatch>>> cache_;  // the current rule's strings
    std::vector<std::int8_t> results_;
    std::vector<std::pair<std::string, Value>> variables_;
    std::vector<std::size_t> anonymous_;  // the current string of enclosing for..of loops
    std::optional<PeInfo> pe_;
    std::optional<std::optional<std::string>> imphash_;  // outer: not taken yet
    // Digests of ranges of the content already taken in this scan: rules of one
    // collection often hash the same whole file.
    std::map<std::tuple<std::string, std::size_t, std::size_t>, std::string> digests_;
    std::uint64_t steps_ = 0;
};

}  // namespace quillvarden::yara
