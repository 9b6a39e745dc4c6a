#include "ruleengine/yara/evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/ascii_text.h"

namespace quillvarden::yara {
namespace {

// Hits kept per file before further hits of a key are looked up again on demand:
// bounds the memory a file full of one atom can cost.
constexpr std::size_t kMaxKeptHits = 1u << 22;
// Evaluation steps per rule: enough for a loop over every byte of the content read;
// a loop over a huge range ends here as not matching rather than holding the scan.
constexpr std::uint64_t kMaxSteps = 20'000'000;
constexpr std::int64_t kUndefinedMarker = static_cast<std::int64_t>(0xFFFABADAFABADAFFull);

bool isAlnum(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

using Op = Expr::Op;

bool isComparison(Op op) { return op >= Op::Eq && op <= Op::Ge; }

// Wrapping arithmetic without undefined behaviour.
std::int64_t wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// Whether the value can only be defined when one of the rule's strings is found
// (an offset or length of a match).
bool undefinedWithoutHit(const Expr& e) {
    switch (e.kind) {
        case Expr::Kind::StringOffset:
        case Expr::Kind::StringLength: return true;
        case Expr::Kind::Binary:
            if (e.opCode == Op::And || e.opCode == Op::Or || e.opCode == Op::Range) return false;
            return undefinedWithoutHit(*e.args[0]) || undefinedWithoutHit(*e.args[1]);
        case Expr::Kind::Unary: return e.opCode != Op::Not && undefinedWithoutHit(*e.args[0]);
        default: return false;
    }
}

bool isPositiveConstant(const Expr* e) { return e != nullptr && e->kind == Expr::Kind::Int && e->value > 0; }

// "#a > 0", "#a >= 2", "#a == 3": true only with a hit.
bool countNeedsHit(const Expr& e) {
    const Expr& a = *e.args[0];
    const Expr& b = *e.args[1];
    if (a.kind == Expr::Kind::StringCount && b.kind == Expr::Kind::Int) {
        return (e.opCode == Op::Gt && b.value >= 0) || ((e.opCode == Op::Ge || e.opCode == Op::Eq) && b.value > 0);
    }
    if (b.kind == Expr::Kind::StringCount && a.kind == Expr::Kind::Int) {
        return (e.opCode == Op::Lt && a.value >= 0) || ((e.opCode == Op::Le || e.opCode == Op::Eq) && a.value > 0);
    }
    return false;
}

}  // namespace

bool conditionNeedsHit(const Expr& e) {
    switch (e.kind) {
        case Expr::Kind::StringMatch:
        case Expr::Kind::StringAt:
        case Expr::Kind::StringIn: return true;
        case Expr::Kind::Binary:
            if (e.opCode == Op::And) return conditionNeedsHit(*e.args[0]) || conditionNeedsHit(*e.args[1]);
            if (e.opCode == Op::Or) return conditionNeedsHit(*e.args[0]) && conditionNeedsHit(*e.args[1]);
            if (isComparison(e.opCode)) return countNeedsHit(e) || undefinedWithoutHit(e);
            return false;
        case Expr::Kind::Of:
            switch (e.quantifier) {
                case Expr::Quantifier::Any:
                case Expr::Quantifier::All: return true;
                case Expr::Quantifier::Count:
                case Expr::Quantifier::Percent: return isPositiveConstant(e.count.get());
                default: return false;
            }
        case Expr::Kind::ForOf: {
            const bool needsOne = e.quantifier == Expr::Quantifier::Any || e.quantifier == Expr::Quantifier::All ||
                                  ((e.quantifier == Expr::Quantifier::Count || e.quantifier == Expr::Quantifier::Percent) &&
                                   isPositiveConstant(e.count.get()));
            return needsOne && conditionNeedsHit(*e.body);
        }
        default: return false;
    }
}

std::optional<std::string> referencesMissingRule(const Expr& e, const std::vector<std::string>& missing) {
    if (e.kind == Expr::Kind::RuleRef && std::find(missing.begin(), missing.end(), e.text) != missing.end()) {
        return "引用了未加载的规则 " + e.text;
    }
    for (const ExprPtr& arg : e.args) {
        if (auto found = referencesMissingRule(*arg, missing)) return found;
    }
    for (const Expr* child : {e.count.get(), e.body.get()}) {
        if (child == nullptr) continue;
        if (auto found = referencesMissingRule(*child, missing)) return found;
    }
    return std::nullopt;
}

Evaluator::Evaluator(const YaraRuleSet& set, const ScanInput& input) : set_(set), input_(input) {}

void Evaluator::collectHits() {
    if (!set_.automaton_ || input_.size == 0) return;
    const std::string_view text(reinterpret_cast<const char*>(input_.data), input_.size);
    set_.automaton_->scan(text, [&](std::size_t key, std::size_t start) {
        if (hits_.size() < kMaxKeptHits) {
            hits_.emplace_back(static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(start));
        } else {
            overflowKeys_.push_back(static_cast<std::uint32_t>(key));
        }
        return true;
    });
    std::sort(hits_.begin(), hits_.end());
    std::sort(overflowKeys_.begin(), overflowKeys_.end());
    overflowKeys_.erase(std::unique(overflowKeys_.begin(), overflowKeys_.end()), overflowKeys_.end());
}

bool Evaluator::keyHit(std::size_t key) const {
    const auto k = static_cast<std::uint32_t>(key);
    const auto at = std::lower_bound(hits_.begin(), hits_.end(), std::make_pair(k, std::uint32_t{0}));
    return (at != hits_.end() && at->first == k) || std::binary_search(overflowKeys_.begin(), overflowKeys_.end(), k);
}

template <typename Visit>
void Evaluator::forEachHit(std::size_t key, Visit visit) const {
    const auto k = static_cast<std::uint32_t>(key);
    if (std::binary_search(overflowKeys_.begin(), overflowKeys_.end(), k)) {
        // Too many to have kept: every occurrence, found again (case folded, as the
        // automaton compares).
        const std::string& bytes = set_.keys_[key];
        if (bytes.size() > input_.size) return;
        for (std::size_t at = 0; at + bytes.size() <= input_.size; ++at) {
            std::size_t i = 0;
            while (i < bytes.size() && toLowerAscii(static_cast<char>(input_.data[at + i])) == bytes[i]) ++i;
            if (i == bytes.size()) visit(at);
        }
        return;
    }
    auto at = std::lower_bound(hits_.begin(), hits_.end(), std::make_pair(k, std::uint32_t{0}));
    for (; at != hits_.end() && at->first == k; ++at) visit(at->second);
}

std::vector<bool> Evaluator::evaluateAll() {
    collectHits();
    const std::size_t count = set_.rules_.size();
    results_.assign(count, 0);
    // Only the rules an atom was found for, and those that must always be asked.
    std::vector<std::uint8_t> candidate(count, 0);
    for (std::uint32_t r : set_.alwaysEvaluated_) candidate[r] = 1;
    const auto markKey = [&](std::uint32_t key) {
        for (std::uint32_t r : set_.keyRules_[key]) candidate[r] = 1;
    };
    for (std::size_t i = 0; i < hits_.size(); ++i) {
        if (i == 0 || hits_[i].first != hits_[i - 1].first) markKey(hits_[i].first);
    }
    for (std::uint32_t key : overflowKeys_) markKey(key);
    for (rule_ = 0; rule_ < count; ++rule_) {
        const CompiledRule& rule = set_.rules_[rule_];
        if (!candidate[rule_]) continue;
        cache_.assign(rule.strings.size(), std::nullopt);
        steps_ = 0;
        results_[rule_] = eval(*rule.def->condition).truthy() ? 1 : 0;
    }
    // A global rule that fails turns off every rule of its namespace.
    std::vector<bool> out(count);
    std::vector<std::size_t> failedNamespaces;
    for (std::size_t i = 0; i < count; ++i) {
        if (set_.rules_[i].def->isGlobal && !results_[i]) failedNamespaces.push_back(set_.rules_[i].ns);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const bool suppressed = std::find(failedNamespaces.begin(), failedNamespaces.end(), set_.rules_[i].ns) !=
                                failedNamespaces.end();
        out[i] = results_[i] && !suppressed;
    }
    return out;
}

bool Evaluator::fullwordAt(std::size_t start, std::size_t length, bool wide) const {
    const std::uint8_t* d = input_.data;
    const std::size_t end = start + length;
    if (wide) {
        if (start >= 2 && isAlnum(d[start - 2]) && d[start - 1] == 0) return false;
        if (end + 1 < input_.size && isAlnum(d[end]) && d[end + 1] == 0) return false;
        return true;
    }
    if (start >= 1 && isAlnum(d[start - 1])) return false;
    if (end < input_.size && isAlnum(d[end])) return false;
    return true;
}

std::vector<StringMatch> Evaluator::findMatches(const CompiledString& s) const {
    // Every form's matches first; the form that counts at an offset is chosen below.
    struct Found {
        std::uint32_t offset, length;
        int rank;
        bool wide;
    };
    std::vector<Found> found;
    bool fullwordPerForm = false;
    const auto add = [&](std::size_t start, std::size_t length, int rank = 0, bool wide = false) {
        found.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), rank, wide});
    };
    switch (s.kind) {
        case StringDef::Kind::Text:
            // A string of at most four bytes in every form is its own atom to the
            // reference, which checks each form's hit on its own: there a form that
            // fails fullword leaves the offset to another form.
            fullwordPerForm = s.fullword && std::all_of(s.literals.begin(), s.literals.end(),
                                                        [](const Literal& l) { return l.bytes.size() <= 4; });
            for (std::size_t f = 0; f < s.literals.size(); ++f) {
                const Literal& literal = s.literals[f];
                const std::size_t length = literal.bytes.size();
                forEachHit(s.literalKeys[f], [&](std::size_t hit) {
                    if (hit < literal.atomOffset) return;
                    const std::size_t at = hit - literal.atomOffset;
                    if (length > input_.size - at) return;
                    const std::uint8_t* here = input_.data + at;
                    if (literal.nocase) {
                        for (std::size_t i = 0; i < length; ++i) {
                            if (toLowerAscii(static_cast<char>(here[i])) != toLowerAscii(literal.bytes[i])) return;
                        }
                    } else if (std::memcmp(here, literal.bytes.data(), length) != 0) {
                        return;
                    }
                    if (fullwordPerForm && !fullwordAt(at, length, literal.wide)) return;
                    add(at, length, literal.rank, literal.wide);
                });
            }
            break;
        case StringDef::Kind::Hex: {
            HexPattern::Memo memo;
            const auto tryAt = [&](std::size_t start) {
                if (auto length = s.hex->matchAt(input_.data, input_.size, start, &memo)) add(start, *length);
            };
            if (s.atomKey != SIZE_MAX) {
                // Each start from which the atom lies at a possible distance, once.
                const std::size_t offset = s.hex->atomOffset();
                const std::size_t span = s.hex->atomSpan();
                std::size_t next = 0;  // starts below this were tried
                forEachHit(s.atomKey, [&](std::size_t at) {
                    if (at < offset) return;
                    const std::size_t last = at - offset;
                    for (std::size_t start = std::max(next, last >= span ? last - span : 0); start <= last; ++start) {
                        tryAt(start);
                    }
                    next = std::max(next, last + 1);
                });
            } else {
                for (std::size_t start = 0; start < input_.size; ++start) tryAt(start);
            }
            break;
        }
        case StringDef::Kind::Regex: {
            if (s.atomKey != SIZE_MAX && !keyHit(s.atomKey)) break;
            for (const bool wide : {false, true}) {
                const Regex* regex = wide ? s.wideRegex.get() : s.regex.get();
                if (regex == nullptr) continue;
                regex->findAll(input_.data, input_.size, 0, input_.size, [&](std::size_t start, std::size_t length) {
                    add(start, length, wide ? 1 : 0, wide);
                    return true;
                });
            }
            break;
        }
    }
    // One match per offset: the form the reference would try first (ascii before
    // wide), else the longest. Only that one is held to fullword (unless each form
    // was held to it already); another form at the same offset does not stand in for it.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.offset != b.offset) return a.offset < b.offset;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.length > b.length;
    });
    std::vector<StringMatch> matches;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0 && found[i].offset == found[i - 1].offset) continue;
        if (s.fullword && !fullwordPerForm && !fullwordAt(found[i].offset, found[i].length, found[i].wide)) continue;
        matches.push_back({found[i].offset, found[i].length});
    }
    return matches;
}

const std::vector<StringMatch>& Evaluator::matches(std::size_t string) {
    std::optional<std::vector<StringMatch>>& slot = cache_[string];
    if (!slot) slot = findMatches(set_.rules_[rule_].strings[string]);
    return *slot;
}

std::size_t Evaluator::stringOf(const Expr& e) const {
    if (e.value >= 0) return static_cast<std::size_t>(e.value);
    return anonymous_.back();
}

const PeInfo& Evaluator::pe() {
    if (!pe_) pe_ = readPe(input_.data, input_.size);
    return *pe_;
}

Value Evaluator::quantified(const Expr& e, std::int64_t trueCount, std::int64_t total) {
    if (total == 0) return Value::boolean(false);  // an empty loop is false, whatever its quantifier
    switch (e.quantifier) {
        case Expr::Quantifier::All: return Value::boolean(total > 0 && trueCount == total);
        case Expr::Quantifier::Any: return Value::boolean(trueCount > 0);
        case Expr::Quantifier::None: return Value::boolean(trueCount == 0);
        case Expr::Quantifier::Count:
        case Expr::Quantifier::Percent: {
            const Value count = eval(*e.count);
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

Value Evaluator::ofStrings(const Expr& e) {
    std::int64_t found = 0;
    for (std::size_t index : e.stringIndexes) found += matches(index).empty() ? 0 : 1;
    return quantified(e, found, static_cast<std::int64_t>(e.stringIndexes.size()));
}

Value Evaluator::forOf(const Expr& e) {
    std::int64_t found = 0;
    for (std::size_t index : e.stringIndexes) {
        anonymous_.push_back(index);
        found += eval(*e.body).truthy() ? 1 : 0;
        anonymous_.pop_back();
    }
    return quantified(e, found, static_cast<std::int64_t>(e.stringIndexes.size()));
}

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
    variables_.emplace_back(e.text, Value::undefined());
    const auto visit = [&](Value v) {
        variables_.back().second = std::move(v);
        ++total;
        found += eval(*e.body).truthy() ? 1 : 0;
    };
    if (e.rangeLoop) {
        for (std::int64_t i = low; i <= high && steps_ < kMaxSteps; ++i) {
            visit(Value::integer(i));
            if (i == std::numeric_limits<std::int64_t>::max()) break;
        }
    } else {
        for (Value& item : items) visit(std::move(item));
    }
    variables_.pop_back();
    return quantified(e, found, total);
}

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
    const bool isSigned = f[0] == 'i';
    const bool bigEndian = f.size() > 2 && f.compare(f.size() - 2, 2, "be") == 0;
    const std::size_t bits = static_cast<std::size_t>(std::stoi(f.substr(isSigned ? 3 : 4)));
    const std::size_t bytes = bits / 8;
    const auto offset = static_cast<std::uint64_t>(at.i);
    if (offset > input_.size || bytes > input_.size - offset) return Value::undefined();
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < bytes; ++k) {
        const std::uint64_t byte = input_.data[offset + k];
        v |= bigEndian ? byte << (8 * (bytes - 1 - k)) : byte << (8 * k);
    }
    if (isSigned && bits < 64 && (v >> (bits - 1)) & 1) v |= ~0ull << bits;
    return Value::integer(wrap(v));
}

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
            if (b.i == -1) return Value::integer(op == Op::Mod ? 0 : wrap(0 - x));  // no overflow trap for INT64_MIN
            return Value::integer(op == Op::Mod ? a.i % b.i : a.i / b.i);
        case Op::BitAnd: return Value::integer(a.i & b.i);
        case Op::BitOr: return Value::integer(a.i | b.i);
        case Op::BitXor: return Value::integer(a.i ^ b.i);
        case Op::Shl:
        case Op::Shr:
            if (b.i < 0) return Value::undefined();
            if (b.i >= 64) return Value::integer(0);
            return Value::integer(op == Op::Shl ? wrap(x << b.i) : a.i >> b.i);
        default: return Value::undefined();
    }
}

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
        const bool fold = op == Op::IContains || op == Op::IStartsWith || op == Op::IEndsWith || op == Op::IEquals;
        const std::string x = fold ? toLowerAscii(a.s) : a.s;
        const std::string y = fold ? toLowerAscii(b.s) : b.s;
        switch (op) {
            case Op::Contains:
            case Op::IContains: return Value::boolean(x.find(y) != std::string::npos);
            case Op::StartsWith:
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

// math.entropy and the hash functions: of a string, or of (offset, length) of the file.
Value Evaluator::bytesFunction(const Expr& e) {
    const std::string& path = e.text;
    std::string text;  // the string argument, kept while its bytes are read
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool ofFile = false;
    if (e.args.size() == 1) {
        Value value = eval(*e.args[0]);
        if (value.type != Value::Type::Text) return Value::undefined();
        text = std::move(value.s);
        data = reinterpret_cast<const std::uint8_t*>(text.data());
        size = text.size();
    } else {
        const Value offset = eval(*e.args[0]);
        const Value length = eval(*e.args[1]);
        if (offset.type != Value::Type::Int || length.type != Value::Type::Int) return Value::undefined();
        if (offset.i < 0 || length.i < 0 || static_cast<std::uint64_t>(offset.i) >= input_.size) {
            return Value::undefined();
        }
        const auto start = static_cast<std::size_t>(offset.i);
        size = std::min<std::uint64_t>(static_cast<std::uint64_t>(length.i), input_.size - start);
        // A range running past the content kept of a larger file covers bytes that were
        // not read: its value would be of other bytes than the file's.
        if (size < static_cast<std::uint64_t>(length.i) && input_.size < input_.fileSize) return Value::undefined();
        data = input_.data + start;
        ofFile = true;
    }
    if (path == "math.entropy()") return Value::real(entropy(data, size));
    if (path == "hash.checksum32()") return Value::integer(checksum32(data, size));
    if (!ofFile) {
        std::string hex = digestHex(path, data, size);
        return hex.empty() ? Value::undefined() : Value::text(std::move(hex));
    }
    const auto key = std::make_tuple(path, static_cast<std::size_t>(data - input_.data), size);
    auto found = digests_.find(key);
    if (found == digests_.end()) found = digests_.emplace(key, digestHex(path, data, size)).first;
    return found->second.empty() ? Value::undefined() : Value::text(found->second);
}

Value Evaluator::module(const Expr& e) {
    const std::string& path = e.text;
    if (auto constant = peConstant(path)) return Value::integer(*constant);
    if (path == "math.entropy()" || path.rfind("hash.", 0) == 0) return bytesFunction(e);
    const PeInfo& info = pe();
    if (path == "pe.is_pe") return Value::integer(info.isPe ? 1 : 0);
    if (!info.isPe) return Value::undefined();
    if (path == "pe.number_of_sections") return Value::integer(info.numberOfSections);
    if (path == "pe.timestamp") return Value::integer(info.timestamp);
    if (path == "pe.characteristics") return Value::integer(info.characteristics);
    if (path == "pe.machine") return Value::integer(info.machine);
    if (path == "pe.entry_point") return Value::integer(info.entryPoint);
    if (path == "pe.imphash()") {
        // Taken once per file: a hostile import table can make it gigabytes of MD5.
        if (!imphash_) imphash_.emplace(imphash(info));
        return *imphash_ ? Value::text(**imphash_) : Value::undefined();
    }
    if (path.rfind("pe.sections[].", 0) == 0) {
        const Value index = eval(*e.args[0]);
        if (index.type != Value::Type::Int || index.i < 0 || static_cast<std::uint64_t>(index.i) >= info.sections.size()) {
            return Value::undefined();
        }
        const PeSection& s = info.sections[static_cast<std::size_t>(index.i)];
        const std::string member = path.substr(14);
        if (member == "name") return Value::text(s.name);
        if (member == "virtual_address") return Value::integer(s.virtualAddress);
        if (member == "virtual_size") return Value::integer(s.virtualSize);
        if (member == "raw_data_offset") return Value::integer(s.rawDataOffset);
        if (member == "raw_data_size") return Value::integer(s.rawDataSize);
        if (member == "characteristics") return Value::integer(s.characteristics);
        return Value::undefined();
    }
    if (path == "pe.section_index()") {
        // The first section of that name, or whose bytes in the file hold that offset.
        const Value key = eval(*e.args[0]);
        for (std::size_t i = 0; i < info.sections.size(); ++i) {
            const PeSection& s = info.sections[i];
            const bool found = key.type == Value::Type::Text
                                   ? std::string_view(s.name.c_str()) == std::string_view(key.s.c_str())  // as C strings
                                   : key.type == Value::Type::Int && key.i >= s.rawDataOffset &&
                                         key.i < static_cast<std::int64_t>(s.rawDataOffset) + s.rawDataSize;
            if (found) return Value::integer(static_cast<std::int64_t>(i));
        }
        return Value::undefined();
    }
    if (path == "pe.imports()") {
        const Value dll = eval(*e.args[0]);
        if (dll.type != Value::Type::Text) return Value::undefined();
        if (e.args.size() == 1) {
            std::int64_t count = 0;
            for (const PeImport& entry : info.imports) count += equalsIgnoreAsciiCase(entry.dll, dll.s) ? 1 : 0;
            return Value::integer(count);
        }
        const Value function = eval(*e.args[1]);
        bool unknown = false;
        for (const PeImport& entry : info.imports) {
            if (!equalsIgnoreAsciiCase(entry.dll, dll.s)) continue;
            if (function.type == Value::Type::Int && entry.ordinal == function.i) return Value::integer(1);
            if (function.type == Value::Type::Text) {
                if (entry.nameUnknown) {
                    unknown = true;
                } else if (equalsIgnoreAsciiCase(entry.function, function.s)) {
                    return Value::integer(1);
                }
            }
        }
        return unknown ? Value::undefined() : Value::integer(0);
    }
    if (path == "pe.exports()") {
        const Value wanted = eval(*e.args[0]);
        if (wanted.type == Value::Type::Text) {
            for (const PeExport& exported : info.exports) {
                if (exported.name && equalsIgnoreAsciiCase(*exported.name, wanted.s)) return Value::integer(1);
            }
            return Value::integer(0);
        }
        if (wanted.type == Value::Type::Int) {
            // Only ordinals from 1 to the number of exports are looked for, as in the reference.
            const auto count = static_cast<std::int64_t>(info.exports.size());
            if (wanted.i < 1 || wanted.i > count) return Value::integer(0);
            for (const PeExport& exported : info.exports) {
                if (exported.ordinal == wanted.i) return Value::integer(1);
            }
            return Value::integer(0);
        }
        return Value::undefined();
    }
    return Value::undefined();
}

Value Evaluator::eval(const Expr& e) {
    if (++steps_ > kMaxSteps) return Value::undefined();
    switch (e.kind) {
        case Expr::Kind::Bool:
        case Expr::Kind::Int: return Value::integer(e.value);
        case Expr::Kind::Float: return Value::real(e.real);
        case Expr::Kind::Text: return Value::text(e.text);
        case Expr::Kind::Filesize: return Value::integer(static_cast<std::int64_t>(input_.fileSize));
        case Expr::Kind::StringMatch: return Value::boolean(!matches(stringOf(e)).empty());
        case Expr::Kind::StringAt: {
            const Value at = eval(*e.args[0]);
            if (at.type != Value::Type::Int) return Value::boolean(false);
            for (const StringMatch& m : matches(stringOf(e))) {
                if (m.offset == at.i) return Value::boolean(true);
            }
            return Value::boolean(false);
        }
        case Expr::Kind::StringIn: {
            const Value low = eval(*e.args[0]);
            const Value high = eval(*e.args[1]);
            if (low.type != Value::Type::Int || high.type != Value::Type::Int) return Value::boolean(false);
            for (const StringMatch& m : matches(stringOf(e))) {
                if (m.offset >= low.i && m.offset <= high.i) return Value::boolean(true);
            }
            return Value::boolean(false);
        }
        case Expr::Kind::StringCount:
            return Value::integer(static_cast<std::int64_t>(matches(stringOf(e)).size()));
        case Expr::Kind::StringOffset: return nthMatch(e, false);
        case Expr::Kind::StringLength: return nthMatch(e, true);
        case Expr::Kind::ReadInt: return readInt(e);
        case Expr::Kind::Unary: {
            const Value v = eval(*e.args[0]);
            if (!v.defined()) return v;
            if (e.opCode == Op::Not) return Value::boolean(!v.truthy());
            if (e.opCode == Op::Negate) {
                if (v.type == Value::Type::Float) return Value::real(-v.f);
                if (v.type == Value::Type::Int) return Value::integer(wrap(0 - static_cast<std::uint64_t>(v.i)));
                return Value::undefined();
            }
            return v.type == Value::Type::Int ? Value::integer(~v.i) : Value::undefined();
        }
        case Expr::Kind::Binary: return binary(e);
        case Expr::Kind::Matches: {
            const Value subject = eval(*e.args[0]);
            if (subject.type != Value::Type::Text) return Value::undefined();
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
            if (found == set_.ruleIndex_.end() || found->second >= rule_) return Value::boolean(false);
            return Value::boolean(results_[found->second] != 0);
        }
        case Expr::Kind::External:
            if (e.text == "filename") return Value::text(input_.fileName);
            if (e.text == "filepath") return Value::text(input_.filePath);
            if (e.text == "extension") return Value::text(input_.extension);
            return Value::text("");
        case Expr::Kind::Module: return module(e);
    }
    return Value::undefined();
}

}  // namespace quillvarden::yara
