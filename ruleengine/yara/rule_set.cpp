/*
 * Compiles parsed rule files into a set that can be scanned, and runs that set over one input.
 * addFile compiles each rule's strings, enters the short atom each can be found by into a
 * case-folded key table, and compiles "matches" regexes. A rule that fails is recorded as skipped
 * and its new keys are removed. build then lists under each key the rules its hits concern, puts
 * the other rules on an always-evaluated list, and builds the literal automaton. scan hands the
 * set to an Evaluator and reports the non-private rules that came out true.
 */
#include "ruleengine/yara/rule_set.h"

#include <algorithm>

#include "platform/ascii_text.h"
#include "ruleengine/yara/atoms.h"
#include "ruleengine/yara/evaluator.h"

namespace quillvarden::yara {
namespace {

// Short atoms keep the automaton small; the whole literal is compared at each hit.
constexpr std::size_t kMaxTextAtom = 4;

using Op = Expr::Op;

// Works because Eq through Ge are contiguous in Op.
bool isComparison(Op op) { return op >= Op::Eq && op <= Op::Ge; }

// Whether the value can only be defined when one of the rule's strings is found
// (an offset or length of a match).
bool undefinedWithoutHit(const Expr& e) {
    // Arithmetic on an offset or length stays undefined, so either operand makes the whole value
    // so; And, Or and ranges stop the walk.
    switch (e.kind) {
        case Expr::Kind::StringOffset:
        case Expr::Kind::StringLength: return true;
        case Expr::Kind::Binary:
            if (e.opCode == Op::And || e.opCode == Op::Or || e.opCode == Op::Range) return false;
            return undefinedWithoutHit(*e.args[0]) || undefinedWithoutHit(*e.args[1]);
        // Not stops the walk too.
        case Expr::Kind::Unary: return e.opCode != Op::Not && undefinedWithoutHit(*e.args[0]);
        default: return false;
    }
}

// Only a literal integer above zero counts; a computed count is not known here.
bool isPositiveConstant(const Expr* e) { return e != nullptr && e->kind == Expr::Kind::Int && e->value > 0; }

// "#a > 0", "#a >= 2", "#a == 3": true only with a hit.
bool countNeedsHit(const Expr& e) {
    const Expr& a = *e.args[0];
    const Expr& b = *e.args[1];
    if (a.kind == Expr::Kind::StringCount && b.kind == Expr::Kind::Int) {
        // "#a > 0" and "#a >= 2" need a hit; "#a >= 0" and "#a == 0" do not. Below are the
        // mirrored forms, such as "0 < #a".
        return (e.opCode == Op::Gt && b.value >= 0) || ((e.opCode == Op::Ge || e.opCode == Op::Eq) && b.value > 0);
    }
    if (b.kind == Expr::Kind::StringCount && a.kind == Expr::Kind::Int) {
        return (e.opCode == Op::Lt && a.value >= 0) || ((e.opCode == Op::Le || e.opCode == Op::Eq) && a.value > 0);
    }
    return false;
}


}  // namespace

// True means the rule can only be true when one of its strings hit; build keeps such rules off the
// always-evaluated list.
bool conditionNeedsHit(const Expr& e) {
    switch (e.kind) {
        case Expr::Kind::StringMatch:
        case Expr::Kind::StringAt:
        case Expr::Kind::StringIn: return true;
        case Expr::Kind::Binary:
            // "$a and filesize > 10" needs a hit; "$a or filesize > 10" does not, because Or needs
            // a hit on both sides.
            if (e.opCode == Op::And) return conditionNeedsHit(*e.args[0]) || conditionNeedsHit(*e.args[1]);
            if (e.opCode == Op::Or) return conditionNeedsHit(*e.args[0]) && conditionNeedsHit(*e.args[1]);
            // A comparison needs a hit either by counting one or by comparing a value that is
            // undefined without one.
            if (isComparison(e.opCode)) return countNeedsHit(e) || undefinedWithoutHit(e);
            return false;
        case Expr::Kind::Of:
            switch (e.quantifier) {
                case Expr::Quantifier::Any:
                case Expr::Quantifier::All: return true;
                case Expr::Quantifier::Count:
                // "2 of them" needs a hit; "0 of them" and a non-constant count do not, and "none"
                // falls to the default.
                case Expr::Quantifier::Percent: return isPositiveConstant(e.count.get());
                default: return false;
            }
        case Expr::Kind::ForOf: {
            const bool needsOne = e.quantifier == Expr::Quantifier::Any || e.quantifier == Expr::Quantifier::All ||
                                  ((e.quantifier == Expr::Quantifier::Count || e.quantifier == Expr::Quantifier::Percent) &&
                                   isPositiveConstant(e.count.get()));
            // The body must need a hit as well, as in "for any of ($a, $b) : ($ at 0)".
            return needsOne && conditionNeedsHit(*e.body);
        }
        default: return false;
    }
}

// Walks args, count and body depth-first and returns the message for the first missing reference.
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

std::size_t YaraRuleSet::addKey(const std::string& bytes) {
    // The index is dropped once built (memory); rules added later bring it back.
    if (keyIds_.empty()) {
        // keyIds_ is empty after build; mapping each existing key to its index lets new keys get
        // fresh ids.
        for (std::size_t k = 0; k < keys_.size(); ++k) keyIds_.emplace(keys_[k], k);
    }
    // The automaton folds case; so do the ids, or two spellings would get two ids.
    std::string folded = bytes;
    for (char& c : folded) c = toLowerAscii(c);
    // "MZ" and "mz" both become "mz" and share one id. A new key takes id keys_.size() and is
    // appended, so ids equal positions in keys_.
    const auto [at, added] = keyIds_.emplace(folded, keys_.size());
    if (added) keys_.push_back(std::move(folded));
    return at->second;
}

std::optional<std::string> YaraRuleSet::compileString(const StringDef& def, CompiledString& out) {
    out.id = def.id;
    out.kind = def.kind;
    out.fullword = def.fullword;
    const std::string name = "字符串 $" + def.id;
    std::string why;
    switch (def.kind) {
        case StringDef::Kind::Text:
            out.literals = textForms(def);
            if (out.literals.empty()) return name + " 没有可查找的形式";
            for (Literal& literal : out.literals) {
                const AtomChoice atom = bestAtom(literal.bytes, kMaxTextAtom);
                literal.atomOffset = atom.offset;
                // Each form gets its own key, so a hit on any form leads to the rule.
                out.literalKeys.push_back(addKey(literal.bytes.substr(atom.offset, atom.length)));
            }
            return std::nullopt;
        case StringDef::Kind::Hex: {
            auto parsed = HexPattern::parse(def.value, why);
            if (!parsed) return name + "：" + why;
            out.hex = std::make_shared<const HexPattern>(std::move(*parsed));
            // With no atom, atomKey is not set here, and the rule's string cannot be reached
            // through the automaton.
            if (!out.hex->atom().empty()) out.atomKey = addKey(out.hex->atom());
            return std::nullopt;
        }
        case StringDef::Kind::Regex: {
            Regex::Options options;
            options.nocase = def.regexNocase || def.nocase;
            options.dotAll = def.regexDotAll;
            // "wide ascii" regexes: both forms, as two expressions would find them.
            std::shared_ptr<const Regex> narrow, wide;
            // A plain regex, or one marked ascii, gets the narrow form; wide alone gives only the
            // wide form.
            if (def.ascii || !def.wide) {
                narrow = Regex::compile(def.value, options, why);
                if (!narrow) return name + "：" + why;
            }
            if (def.wide) {
                options.wide = true;
                wide = Regex::compile(def.value, options, why);
                if (!wide) return name + "：" + why;
            }
            out.regex = narrow;
            out.wideRegex = wide;
            // An atom only helps when every form has one: a form without would have to
            // be searched for in every file anyway.
            const bool atomized = (!narrow || !narrow->requiredLiteral().empty()) &&
                                  (!wide || !wide->requiredLiteral().empty());
            if (atomized) {
                // With both forms, the narrow literal takes atomKey and the wide one takes
                // wideAtomKey; with one form, its literal takes atomKey.
                out.atomKey = addKey((narrow ? narrow : wide)->requiredLiteral());
                if (narrow && wide) out.wideAtomKey = addKey(wide->requiredLiteral());
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> YaraRuleSet::compileMatches(const Expr& e) {
    if (e.kind == Expr::Kind::Matches) {
        Regex::Options options;
        options.nocase = (e.value & Expr::kRegexNocase) != 0;
        options.dotAll = (e.value & Expr::kRegexDotAll) != 0;
        std::string why;
        auto regex = Regex::compile(e.text, options, why);
        if (!regex) return "matches 的正则表达式：" + why;
        // The map is keyed by the node's address; conditions are reached through pointers, so
        // moving the RuleDef later leaves these nodes in place.
        conditionRegexes_[&e] = std::move(regex);
    }
    // Walks args, count and body like referencesMissingRule and stops at the first regex that
    // fails.
    for (const ExprPtr& arg : e.args) {
        if (auto failure = compileMatches(*arg)) return failure;
    }
    for (const Expr* child : {e.count.get(), e.body.get()}) {
        if (child == nullptr) continue;
        if (auto failure = compileMatches(*child)) return failure;
    }
    return std::nullopt;
}

std::size_t YaraRuleSet::addFile(ParsedFile parsed) {
    // Each call opens a new namespace, so equal rule names from different files stay apart in
    // ruleIndex_.
    const std::size_t ns = namespaces_++;
    const std::size_t before = rules_.size();
    for (const SkippedRule& skip : parsed.skipped) skipped_.push_back(skip);
    // A rule that refers to a skipped rule of its file cannot be evaluated either.
    std::vector<std::string> missing;
    for (const SkippedRule& skip : parsed.skipped) missing.push_back(skip.name);
    for (RuleDef& def : parsed.rules) {
        CompiledRule rule;
        rule.ns = ns;
        // Checked first; once a failure is set, no string is compiled.
        std::optional<std::string> failure = referencesMissingRule(*def.condition, missing);
        // Strings are compiled into a copy of the key table, so a rule that fails
        // halfway leaves no atoms behind.
        const std::size_t keysBefore = keys_.size();
        rule.strings.reserve(def.strings.size());
        for (const StringDef& s : def.strings) {
            if (failure) break;
            CompiledString compiled;
            failure = compileString(s, compiled);
            if (!failure) rule.strings.push_back(std::move(compiled));
        }
        if (!failure) failure = compileMatches(*def.condition);
        if (failure) {
            // Keys are only appended, so everything past keysBefore came from this rule; a key it
            // shared with an earlier rule lies before keysBefore and stays.
            for (std::size_t k = keysBefore; k < keys_.size(); ++k) keyIds_.erase(keys_[k]);
            keys_.resize(keysBefore);
            skipped_.push_back({def.name, *failure});
            // Later rules of this file that refer to this one are skipped in turn.
            missing.push_back(def.name);
            continue;
        }
        // A rule with no strings, such as "filesize > 100", never needs a hit.
        rule.needsHit = !def.strings.empty() && conditionNeedsHit(*def.condition);
        for (const CompiledString& s : rule.strings) {
            // A text string always has keys for its forms; a hex or regex string without an atom
            // cannot raise a hit.
            if (s.kind != StringDef::Kind::Text && s.atomKey == SIZE_MAX) rule.hasUnatomizedString = true;
        }
        ruleIndex_[{ns, def.name}] = rules_.size();
        // The compiled strings carry what matching needs; the definitions go.
        std::vector<StringDef>().swap(def.strings);
        rule.def = std::make_shared<const RuleDef>(std::move(def));
        rules_.push_back(std::move(rule));
    }
    // The number of rules added from this file, not counting skipped ones.
    return rules_.size() - before;
}

void YaraRuleSet::build() {
    // The lists are rebuilt from scratch, so build can run again after more files are added.
    keyRules_.assign(keys_.size(), {});
    alwaysEvaluated_.clear();
    for (std::size_t r = 0; r < rules_.size(); ++r) {
        const CompiledRule& rule = rules_[r];
        // Such a rule can be true without any atom hit, so it must be evaluated on every input.
        if (!rule.needsHit || rule.hasUnatomizedString) {
            alwaysEvaluated_.push_back(static_cast<std::uint32_t>(r));
            continue;
        }
        for (const CompiledString& s : rule.strings) {
            for (std::size_t key : s.literalKeys) keyRules_[key].push_back(static_cast<std::uint32_t>(r));
            if (s.atomKey != SIZE_MAX) keyRules_[s.atomKey].push_back(static_cast<std::uint32_t>(r));
            if (s.wideAtomKey != SIZE_MAX) keyRules_[s.wideAtomKey].push_back(static_cast<std::uint32_t>(r));
        }
    }
    // r rises through the loop, so each list is sorted and unique removes every repeat; for
    // example, [3,3,5] becomes [3,5].
    for (auto& rules : keyRules_) rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
    auto automaton = std::make_shared<LiteralAutomaton>();
    // Keys are added in id order.
    for (const std::string& key : keys_) automaton->addKey(key);
    automaton->build();
    automaton_ = std::move(automaton);
    // The id index is dropped here; addKey rebuilds it from keys_ when needed.
    keyIds_.clear();
}

std::vector<RuleMatch> YaraRuleSet::scan(const ScanInput& input, std::vector<CappedMatches>* capped) const {
    std::vector<RuleMatch> matches;
    if (rules_.empty()) return matches;
    Evaluator evaluator(*this, input);
    // results has one entry per rule, by its position in rules_.
    const std::vector<bool> results = evaluator.evaluateAll();
    if (capped != nullptr) {
        for (const auto& [rule, string] : evaluator.cappedStrings()) {
            // Each capped pair is a rule index and a string index, reported with the input's path,
            // the rule name and the string id.
            capped->push_back({input.filePath, rules_[rule].def->name, rules_[rule].strings[string].id});
        }
    }
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        // Private rules are evaluated but never reported.
        if (!results[i] || rules_[i].def->isPrivate) continue;
        matches.push_back({rules_[i].ns, rules_[i].def->name, rules_[i].def->description, rules_[i].def->severity});
    }
    return matches;
}

}  // namespace quillvarden::yara
