/*
 * Evaluates each compiled rule's condition tree against one scan input and reports which rules
 * hold. evaluateAll chooses candidate rules: those always evaluated and those whose key atoms
 * strings_ reported. For each candidate it resets the per-rule caches and step count, then runs
 * the recursive eval. Questions about strings go to strings_ lazily: existence first, a single
 * place checked directly for the first few asks, and a full offset-sorted match list only when
 * counts, offsets or many places need it. Rules are visited in index order, so RuleRef reads only
 * earlier results, and failing global rules afterwards turn off their namespace.
 */
#include "ruleengine/yara/evaluator.h"

#include <algorithm>
#include <limits>

#include "platform/ascii_text.h"

namespace quillvarden::yara {
namespace {

// Evaluation steps per rule: enough for a loop over every byte of the content read;
// a loop over a huge range ends here as not matching rather than holding the scan.
constexpr std::uint64_t kMaxSteps = 20'000'000;
// "$a at X" questions about one string answered by looking at X alone, before its
// matches are listed instead (a loop over offsets).
constexpr std::uint32_t kPlacesLookedAtAlone = 8;
// The bit pattern is reinterpreted as a signed 64-bit number.
constexpr std::int64_t kUndefinedMarker = static_cast<std::int64_t>(0xFFFABADAFABADAFFull);

using Op = Expr::Op;

// This relies on the comparison enumerators running contiguously from Eq to Ge in Op. compare's
// default case treats the last of them as Ge.
bool isComparison(Op op) { return op >= Op::Eq && op <= Op::Ge; }

// Wrapping arithmetic without undefined behaviour.
std::int64_t wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// A loop's answer is known once one iteration holds for "any" or "none", or fails for
// "all"; the rest of it need not run (a count or percentage needs every iteration).
bool settles(Expr::Quantifier quantifier, bool held) {
    // Count and Percent never settle early, because they need every iteration's answer.
    switch (quantifier) {
        case Expr::Quantifier::Any:
        case Expr::Quantifier::None: return held;
        case Expr::Quantifier::All: return !held;
        default: return false;
    }
}

// The offset of the first match at or after the offset (matches are by offset: a loop
// asking at every offset costs a look-up each, not a walk of up to a million matches).
std::int64_t firstMatchFrom(const std::vector<StringMatch>& matches, std::int64_t offset) {
    // lower_bound requires matches to be sorted by offset. When no match is at or after the
    // offset, the INT64_MAX result exceeds any asked place, so an "at" equality or an "in"
    // upper-bound test fails. Example: matches at 10 and 40 give 40 from offset 11 and the maximum
    // from offset 41.
    const auto at = std::lower_bound(matches.begin(), matches.end(), offset,
                                     [](const StringMatch& m, std::int64_t o) { return m.offset < o; });
    return at == matches.end() ? std::numeric_limits<std::int64_t>::max() : at->offset;
}

}  // namespace

Evaluator::Evaluator(const YaraRuleSet& set, const ScanInput& input)
    : set_(set),
      input_(input),
      strings_(set, input.data, input.size),
      modules_(input.data, input.size, input.fileSize, input.image) {}

// Rules that are not candidates keep results_ 0. A reference to such a rule, or an output for it,
// therefore reads false.
std::vector<bool> Evaluator::evaluateAll() {
    const std::size_t count = set_.rules_.size();
    results_.assign(count, 0);
    // Only the rules an atom was found for, and those that must always be asked.
    std::vector<std::uint8_t> candidate(count, 0);
    for (std::uint32_t r : set_.alwaysEvaluated_) candidate[r] = 1;
    strings_.forEachKeyFound([&](std::uint32_t key) {
        for (std::uint32_t r : set_.keyRules_[key]) candidate[r] = 1;
    });
    // rule_ is a member so that matches, found and RuleRef know the current rule. Index order
    // makes only earlier results final.
    for (rule_ = 0; rule_ < count; ++rule_) {
        const CompiledRule& rule = set_.rules_[rule_];
        if (!candidate[rule_]) continue;
        // The caches are indexed by the current rule's string positions, so entries from the
        // previous rule have to be cleared.
        cache_.assign(rule.strings.size(), std::nullopt);
        existence_.assign(rule.strings.size(), -1);
        placesAsked_.assign(rule.strings.size(), 0);
        // Resetting steps_ gives each rule its own budget.
        steps_ = 0;
        results_[rule_] = eval(*rule.def->condition).truthy() ? 1 : 0;
    }
    // A global rule that fails turns off every rule of its namespace.
    std::vector<bool> out(count);
    std::vector<std::size_t> failedNamespaces;
    for (std::size_t i = 0; i < count; ++i) {
        // A namespace may be listed more than once; the lookup below does not mind.
        if (set_.rules_[i].def->isGlobal && !results_[i]) failedNamespaces.push_back(set_.rules_[i].ns);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const bool suppressed = std::find(failedNamespaces.begin(), failedNamespaces.end(), set_.rules_[i].ns) !=
                                failedNamespaces.end();
        out[i] = results_[i] && !suppressed;
    }
    return out;
}

// Fills each string's slot at most once per rule. When strings_ reports that its list was cut
// short, the (rule, string) pair is recorded in capped_.
const std::vector<StringMatch>& Evaluator::matches(std::size_t string) {
    std::optional<std::vector<StringMatch>>& slot = cache_[string];
    if (!slot) {
        bool capped = false;
        slot = strings_.find(set_.rules_[rule_].strings[string], &capped);
        if (capped) capped_.push_back({rule_, string});
    }
    return *slot;
}

// A cached list answers this directly. Otherwise strings_.exists is asked once, and the answer is
// kept in existence_ as -1 unknown, 0 absent or 1 present.
bool Evaluator::found(std::size_t string) {
    if (cache_[string]) return !cache_[string]->empty();
    std::int8_t& known = existence_[string];
    if (known < 0) known = strings_.exists(set_.rules_[rule_].strings[string]) ? 1 : 0;
    return known != 0;
}

// A non-negative value is the parser's string index. The anonymous -1 means the string of the
// innermost running for...of loop.
std::size_t Evaluator::stringOf(const Expr& e) const {
    if (e.value >= 0) return static_cast<std::size_t>(e.value);
    return anonymous_.back();
}

// Early breaks are safe for all, any and none: one held iteration already makes Any true and None
// false, and one failed iteration makes All false. Percent compares against n * total / 100 as a
// double: with 3 strings, 50% needs at least 1.5, so 2 must be found.
Value Evaluator::quantified(const Expr& e, std::int64_t trueCount, std::int64_t total) {
    if (total == 0) return Value::boolean(false);  // an empty loop is false, whatever its quantifier
    switch (e.quantifier) {
        case Expr::Quantifier::All: return Value::boolean(total > 0 && trueCount == total);
        case Expr::Quantifier::Any: return Value::boolean(trueCount > 0);
        case Expr::Quantifier::None: return Value::boolean(trueCount == 0);
        case Expr::Quantifier::Count:
        case Expr::Quantifier::Percent: {
            const Value count = eval(*e.count);
            // A float or text count makes the quantifier false.
            if (count.type == Value::Type::Float || count.type == Value::Type::Text) return Value::boolean(false);
            // An undefined count is compared as the reference's marker value, a large
            // negative number: any number of hits reaches it.
            const std::int64_t n = count.defined() ? count.i : kUndefinedMarker;
            if (e.quantifier == Expr::Quantifier::Count) return Value::boolean(trueCount >= n);
            return Value::boolean(static_cast<double>(trueCount) >= static_cast<double>(n) * total / 100.0);
        }
    }
    return Value::boolean(false);
}

// Only existence is asked here, so no match list is built.
Value Evaluator::ofStrings(const Expr& e) {
    std::int64_t found = 0;
    for (std::size_t index : e.stringIndexes) {
        const bool held = this->found(index);
        found += held ? 1 : 0;
        if (settles(e.quantifier, held)) break;
    }
    return quantified(e, found, static_cast<std::int64_t>(e.stringIndexes.size()));
}

// The body runs once per string, with that string's index pushed so that "$" inside the body
// refers to it.
Value Evaluator::forOf(const Expr& e) {
    std::int64_t found = 0;
    for (std::size_t index : e.stringIndexes) {
        anonymous_.push_back(index);
        const bool held = eval(*e.body).truthy();
        anonymous_.pop_back();
        found += held ? 1 : 0;
        if (settles(e.quantifier, held)) break;
    }
    return quantified(e, found, static_cast<std::int64_t>(e.stringIndexes.size()));
}

// A range loop needs both bounds to be Int, or it is false. With low > high nothing runs, total
// stays 0, and the loop is false. List items are all evaluated before the first iteration.
Value Evaluator::forIn(const Expr& e) {
    std::vector<Value> items;
    std::int64_t low = 0, high = -1;
    if (e.rangeLoop) {
        const Value a = eval(*e.args[0]);
        const Value b = eval(*e.args[1]);
        if (a.type != Value::Type::Int || b.type != Value::Type::Int) return Value::boolean(false);
        low = a.i;
        high = b.i;
    } else {
        // Undefined items are iterated too: the body sees an undefined variable.
        for (const ExprPtr& item : e.args) items.push_back(eval(*item));
    }
    std::int64_t found = 0, total = 0;
    // The variable is pushed once and overwritten on each visit. Nested loops push their own
    // entries, and lookups search from the back, so the innermost binding wins.
    variables_.emplace_back(e.text, Value::undefined());
    // Whether the loop's answer is known now.
    const auto visit = [&](Value v) {
        variables_.back().second = std::move(v);
        ++total;
        const bool held = eval(*e.body).truthy();
        found += held ? 1 : 0;
        return settles(e.quantifier, held);
    };
    if (e.rangeLoop) {
        // The loop also ends once the step budget is spent, and the counts gathered so far are
        // used. The INT64_MAX check stops ++i from overflowing when high is the maximum.
        for (std::int64_t i = low; i <= high && steps_ < kMaxSteps; ++i) {
            if (visit(Value::integer(i)) || i == std::numeric_limits<std::int64_t>::max()) break;
        }
    } else {
        for (Value& item : items) {
            if (visit(std::move(item))) break;
        }
    }
    variables_.pop_back();
    return quantified(e, found, total);
}

// n is 1-based and defaults to 1. A non-integer or out-of-range n gives undefined. Example: @a[2]
// with matches at 5 and 9 gives 9.
Value Evaluator::nthMatch(const Expr& e, bool length) {
    std::int64_t n = 1;
    if (!e.args.empty()) {
        const Value index = eval(*e.args[0]);
        if (index.type != Value::Type::Int) return Value::undefined();
        n = index.i;
    }
    const std::vector<StringMatch>& found = matches(stringOf(e));
    if (n < 1 || static_cast<std::uint64_t>(n) > found.size()) return Value::undefined();
    const StringMatch& m = found[static_cast<std::size_t>(n - 1)];
    return Value::integer(length ? m.length : m.offset);
}

Value Evaluator::readInt(const Expr& e) {
    const Value at = eval(*e.args[0]);
    if (at.type != Value::Type::Int || at.i < 0) return Value::undefined();
    const std::string& f = e.text;
    // For "uint16be", the first letter is not 'i', the suffix is "be", and stoi on "16be" stops at
    // 'b' and reads 16. For "int32", substr(3) is "32".
    const bool isSigned = f[0] == 'i';
    const bool bigEndian = f.size() > 2 && f.compare(f.size() - 2, 2, "be") == 0;
    const std::size_t bits = static_cast<std::size_t>(std::stoi(f.substr(isSigned ? 3 : 4)));
    const std::size_t bytes = bits / 8;
    const auto offset = static_cast<std::uint64_t>(at.i);
    // The offset and the whole width must lie inside the data that was read, which is input_.size
    // and not the file size.
    if (offset > input_.size || bytes > input_.size - offset) return Value::undefined();
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < bytes; ++k) {
        const std::uint64_t byte = input_.data[offset + k];
        // Little-endian puts byte k at shift 8k, and big-endian reverses this: bytes 01 02 read as
        // uint16 give 0x0201 and as uint16be give 0x0102.
        v |= bigEndian ? byte << (8 * (bytes - 1 - k)) : byte << (8 * k);
    }
    // Sign extension fills the high bits when the top bit is set: int8 of 0xff gives -1.
    if (isSigned && bits < 64 && (v >> (bits - 1)) & 1) v |= ~0ull << bits;
    return Value::integer(wrap(v));
}

// An undefined operand makes the result undefined, not false. Text compares only with text, by
// std::string byte order. Int against Float compares as doubles.
Value Evaluator::compare(Op op, const Value& a, const Value& b) {
    if (!a.defined() || !b.defined()) return Value::undefined();
    int order = 0;
    if (a.type == Value::Type::Text || b.type == Value::Type::Text) {
        if (a.type != b.type) return Value::undefined();
        order = a.s < b.s ? -1 : a.s > b.s ? 1 : 0;
    } else if (a.type == Value::Type::Float || b.type == Value::Type::Float) {
        const double x = a.type == Value::Type::Float ? a.f : static_cast<double>(a.i);
        const double y = b.type == Value::Type::Float ? b.f : static_cast<double>(b.i);
        order = x < y ? -1 : x > y ? 1 : 0;
    } else {
        order = a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    }
    switch (op) {
        case Op::Eq: return Value::boolean(order == 0);
        case Op::Ne: return Value::boolean(order != 0);
        case Op::Lt: return Value::boolean(order < 0);
        case Op::Le: return Value::boolean(order <= 0);
        case Op::Gt: return Value::boolean(order > 0);
        default: return Value::boolean(order >= 0);
    }
}

// The floating path covers only + - * /. Any other operator with a float operand, and any text
// operand, gives undefined. Integer + - * go through unsigned arithmetic, so they wrap.
Value Evaluator::arithmetic(Op op, const Value& a, const Value& b) {
    if (!a.defined() || !b.defined()) return Value::undefined();
    if (a.type == Value::Type::Text || b.type == Value::Type::Text) return Value::undefined();
    const bool real = a.type == Value::Type::Float || b.type == Value::Type::Float;
    if (real && (op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div)) {
        const double x = a.type == Value::Type::Float ? a.f : static_cast<double>(a.i);
        const double y = b.type == Value::Type::Float ? b.f : static_cast<double>(b.i);
        if (op == Op::Add) return Value::real(x + y);
        if (op == Op::Sub) return Value::real(x - y);
        if (op == Op::Mul) return Value::real(x * y);
        if (y == 0) return Value::undefined();
        return Value::real(x / y);
    }
    if (real) return Value::undefined();
    const auto x = static_cast<std::uint64_t>(a.i);
    const auto y = static_cast<std::uint64_t>(b.i);
    switch (op) {
        case Op::Add: return Value::integer(wrap(x + y));
        case Op::Sub: return Value::integer(wrap(x - y));
        case Op::Mul: return Value::integer(wrap(x * y));
        case Op::Div:
        case Op::Mod:
            if (b.i == 0) return Value::undefined();
            // Signed INT64_MIN / -1 would overflow, so the quotient is negated through unsigned
            // wrapping instead, and the remainder is 0.
            if (b.i == -1) return Value::integer(op == Op::Mod ? 0 : wrap(0 - x));  // no overflow trap for INT64_MIN
            return Value::integer(op == Op::Mod ? a.i % b.i : a.i / b.i);
        case Op::BitAnd: return Value::integer(a.i & b.i);
        case Op::BitOr: return Value::integer(a.i | b.i);
        case Op::BitXor: return Value::integer(a.i ^ b.i);
        case Op::Shl:
        case Op::Shr:
            // A negative shift count gives undefined. A count of 64 or more gives 0, even for >>
            // of a negative value.
            if (b.i < 0) return Value::undefined();
            if (b.i >= 64) return Value::integer(0);
            return Value::integer(op == Op::Shl ? wrap(x << b.i) : a.i >> b.i);
        default: return Value::undefined();
    }
}

// and and or evaluate their right side only when the left does not decide, and they always return
// booleans. Every other operator evaluates both sides first.
Value Evaluator::binary(const Expr& e) {
    const Op op = e.opCode;
    if (op == Op::And) {
        if (!eval(*e.args[0]).truthy()) return Value::boolean(false);
        return Value::boolean(eval(*e.args[1]).truthy());
    }
    if (op == Op::Or) {
        if (eval(*e.args[0]).truthy()) return Value::boolean(true);
        return Value::boolean(eval(*e.args[1]).truthy());
    }
    const Value a = eval(*e.args[0]);
    const Value b = eval(*e.args[1]);
    if (isComparison(op)) return compare(op, a, b);
    if (a.type == Value::Type::Text || b.type == Value::Type::Text) {
        if (a.type != Value::Type::Text || b.type != Value::Type::Text) return Value::undefined();
        // The i-variants compare ASCII-lowercased copies of both sides.
        const bool fold = op == Op::IContains || op == Op::IStartsWith || op == Op::IEndsWith || op == Op::IEquals;
        const std::string x = fold ? toLowerAscii(a.s) : a.s;
        const std::string y = fold ? toLowerAscii(b.s) : b.s;
        switch (op) {
            case Op::Contains:
            case Op::IContains: return Value::boolean(x.find(y) != std::string::npos);
            case Op::StartsWith:
            // When y is longer than x, the compare covers only what x has, so it is non-zero and
            // the result is false.
            case Op::IStartsWith: return Value::boolean(x.compare(0, y.size(), y) == 0);
            case Op::EndsWith:
            case Op::IEndsWith:
                return Value::boolean(x.size() >= y.size() && x.compare(x.size() - y.size(), y.size(), y) == 0);
            case Op::IEquals: return Value::boolean(x == y);
            default: return Value::undefined();
        }
    }
    return arithmetic(op, a, b);
}

// Arguments are evaluated in order and passed with the member position the parser stored.
Value Evaluator::module(const Expr& e) {
    std::vector<Value> args;
    args.reserve(e.args.size());
    for (const ExprPtr& arg : e.args) args.push_back(eval(*arg));
    return evaluateMember(static_cast<std::size_t>(e.value), modules_, args);
}

// Each node visited costs one step. Once the budget is exceeded, every eval returns undefined.
Value Evaluator::eval(const Expr& e) {
    if (++steps_ > kMaxSteps) return Value::undefined();
    switch (e.kind) {
        case Expr::Kind::Bool:
        // Bool nodes hold 0 or 1, so true == 1 compares equal.
        case Expr::Kind::Int: return Value::integer(e.value);
        case Expr::Kind::Float: return Value::real(e.real);
        case Expr::Kind::Text: return Value::text(e.text);
        // filesize is the file's size, which can differ from the amount of data read that readInt
        // and the string search use.
        case Expr::Kind::Filesize: return Value::integer(static_cast<std::int64_t>(input_.fileSize));
        case Expr::Kind::StringMatch: return Value::boolean(found(stringOf(e)));
        case Expr::Kind::StringAt: {
            const Value at = eval(*e.args[0]);
            // A place that is not an Int makes the test false.
            if (at.type != Value::Type::Int) return Value::boolean(false);
            const std::size_t string = stringOf(e);
            // Asked at a few places, each is looked at alone; asked in a loop, the list
            // of matches is made once and looked up.
            if (!cache_[string] && ++placesAsked_[string] <= kPlacesLookedAtAlone) {
                return Value::boolean(strings_.matchesAt(set_.rules_[rule_].strings[string], at.i));
            }
            // Once a list exists, places are always answered from it. Equality means a match must
            // start exactly at the place.
            return Value::boolean(firstMatchFrom(matches(string), at.i) == at.i);
        }
        case Expr::Kind::StringIn: {
            const Value low = eval(*e.args[0]);
            const Value high = eval(*e.args[1]);
            if (low.type != Value::Type::Int || high.type != Value::Type::Int) return Value::boolean(false);
            // Both ends of the range are inclusive: a match at 100 satisfies "in (0..100)".
            if (low.i > high.i) return Value::boolean(false);
            return Value::boolean(firstMatchFrom(matches(stringOf(e)), low.i) <= high.i);
        }
        case Expr::Kind::StringCount:
            // A count needs the full match list.
            return Value::integer(static_cast<std::int64_t>(matches(stringOf(e)).size()));
        case Expr::Kind::StringOffset: return nthMatch(e, false);
        case Expr::Kind::StringLength: return nthMatch(e, true);
        case Expr::Kind::ReadInt: return readInt(e);
        case Expr::Kind::Unary: {
            const Value v = eval(*e.args[0]);
            // Undefined passes through every unary operator, not included.
            if (!v.defined()) return v;
            if (e.opCode == Op::Not) return Value::boolean(!v.truthy());
            if (e.opCode == Op::Negate) {
                if (v.type == Value::Type::Float) return Value::real(-v.f);
                if (v.type == Value::Type::Int) return Value::integer(wrap(0 - static_cast<std::uint64_t>(v.i)));
                return Value::undefined();
            }
            // The remaining unary operator is bitwise not, which applies only to Int.
            return v.type == Value::Type::Int ? Value::integer(~v.i) : Value::undefined();
        }
        case Expr::Kind::Binary: return binary(e);
        case Expr::Kind::Matches: {
            const Value subject = eval(*e.args[0]);
            if (subject.type != Value::Type::Text) return Value::undefined();
            // Regexes are compiled beforehand and keyed by this node's address. A node without an
            // entry gives undefined.
            const auto regex = set_.conditionRegexes_.find(&e);
            if (regex == set_.conditionRegexes_.end()) return Value::undefined();
            return Value::boolean(regex->second->search(subject.s));
        }
        case Expr::Kind::Of: return ofStrings(e);
        case Expr::Kind::ForOf: return forOf(e);
        case Expr::Kind::ForIn: return forIn(e);
        case Expr::Kind::Variable:
            for (auto v = variables_.rbegin(); v != variables_.rend(); ++v) {
                if (v->first == e.text) return v->second;
            }
            return Value::undefined();
        case Expr::Kind::RuleRef: {
            const auto found = set_.ruleIndex_.find({set_.rules_[rule_].ns, e.text});
            // Only rules before the current one in the same namespace have final results. A
            // reference to the current rule or a later one reads false.
            if (found == set_.ruleIndex_.end() || found->second >= rule_) return Value::boolean(false);
            return Value::boolean(results_[found->second] != 0);
        }
        case Expr::Kind::External:
            if (e.text == "filename") return Value::text(input_.fileName);
            if (e.text == "filepath") return Value::text(input_.filePath);
            if (e.text == "extension") return Value::text(input_.extension);
            // The remaining externals, "filetype" and "owner", evaluate to empty text.
            return Value::text("");
        case Expr::Kind::Module: return module(e);
    }
    return Value::undefined();
}

}  // namespace quillvarden::yara
