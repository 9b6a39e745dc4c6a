// Rules of the YARA language, compiled for one pass over a file: every literal form
// of every string (and the atoms of hex strings and regular expressions) is looked for
// at once; the other strings are confirmed only where an atom was found, and only when
// a condition asks about them; conditions are evaluated as the reference evaluates
// them, undefined values included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pe_image.h"
#include "records/file_outcome.h"
#include "ruleengine/literal_automaton.h"
#include "ruleengine/yara/ast.h"
#include "ruleengine/yara/hex_pattern.h"
#include "ruleengine/yara/parser.h"
#include "ruleengine/yara/regex.h"

namespace quillvarden::yara {

struct Literal {
    std::string bytes;  // what is looked for
    bool nocase = false;
    bool wide = false;  // for fullword: the neighbours are wide characters
    std::size_t atomOffset = 0;  // where its atom (the automaton's key) sits in it
    // Where several forms match at one offset, the one with the lowest rank is the
    // match, in the order the reference tries them: ascii, wide, then for xor keys
    // other than 0 wide before ascii.
    int rank = 0;
};

struct CompiledString {
    std::string id;
    StringDef::Kind kind = StringDef::Kind::Text;
    bool fullword = false;
    std::vector<Literal> literals;         // Text: every form (ascii, wide, xor keys, base64)
    std::vector<std::size_t> literalKeys;  // their atoms' keys in the automaton
    std::shared_ptr<const HexPattern> hex;  // Hex: kept apart, most strings are text
    std::size_t atomKey = SIZE_MAX;  // Hex / Regex: the key of the atom, if any
    // Regex with both forms: each form's own atom (the ascii form's is atomKey); the
    // string has atoms only when both forms have one.
    std::size_t wideAtomKey = SIZE_MAX;
    std::shared_ptr<const Regex> regex;      // Regex: the ascii form, if asked for
    std::shared_ptr<const Regex> wideRegex;  // Regex: the wide form, if asked for
};

struct CompiledRule {
    std::shared_ptr<const RuleDef> def;  // the condition and metadata (shared by copies of the set)
    std::vector<CompiledString> strings;
    std::size_t ns = 0;  // one namespace per rule file: global rules and references stay in it
    // The condition cannot be true unless one of the strings is found: without a hit on
    // any of their atoms (and no string without one) it is false without evaluation.
    bool needsHit = false;
    bool hasUnatomizedString = false;  // a hex string or regex with no atom
};

// What one file is, to the conditions.
struct ScanInput {
    const std::uint8_t* data = nullptr;  // the content read (at most the first 2 MiB)
    std::size_t size = 0;
    std::uint64_t fileSize = 0;  // the real size
    std::string filePath, fileName, extension;
    // The file's PE image as the scan read it, if it did; else read when a rule asks.
    const platform::PeImage* image = nullptr;
};

struct RuleMatch {
    std::size_t ns = 0;  // which addFile call the rule came from, counted from 0
    std::string name;
    std::string description;
    std::int32_t severity = 2;
};

class YaraRuleSet {
public:
    // Compiles the rules of one file as a namespace of their own; the rules whose
    // strings cannot be compiled join skipped. Returns the number of rules added.
    std::size_t addFile(ParsedFile parsed);
    // Prepares the atoms for scanning; rules may be added afterwards and built again.
    void build();

    std::size_t ruleCount() const { return rules_.size(); }
    const CompiledRule& rule(std::size_t i) const { return rules_[i]; }
    const std::vector<SkippedRule>& skipped() const { return skipped_; }

    // The matching rules that are not private, in load order; with capped, the
    // strings whose matches were cut there (as the reference cuts them), named with
    // the input's path.
    std::vector<RuleMatch> scan(const ScanInput& input, std::vector<CappedMatches>* capped = nullptr) const;

private:
    friend class Evaluator;
    friend class StringMatcher;
    std::optional<std::string> compileString(const StringDef& def, CompiledString& out);
    std::optional<std::string> compileMatches(const Expr& e);
    std::size_t addKey(const std::string& bytes);

    std::vector<CompiledRule> rules_;
    std::size_t namespaces_ = 0;
    std::vector<SkippedRule> skipped_;
    // Atoms: each distinct (case-folded) key once, in the order of their ids.
    std::vector<std::string> keys_;
    std::map<std::string, std::size_t> keyIds_;
    std::shared_ptr<const LiteralAutomaton> automaton_;
    // "x matches /re/" of conditions, compiled once.
    std::map<const Expr*, std::shared_ptr<const Regex>> conditionRegexes_;
    // The rules each atom can make worth evaluating, and those evaluated on every file
    // (no strings, a condition that can hold without a hit, a string without an atom).
    std::vector<std::vector<std::uint32_t>> keyRules_;
    std::vector<std::uint32_t> alwaysEvaluated_;
    // Earlier rules by namespace and name, for references.
    std::map<std::pair<std::size_t, std::string>, std::size_t> ruleIndex_;
};

// Whether the condition can only be true when one of the rule's strings is found.
bool conditionNeedsHit(const Expr& condition);

// A reference in the condition to a rule that was not loaded: its name.
std::optional<std::string> referencesMissingRule(const Expr& expr, const std::vector<std::string>& missing);

// Every form of a text string with its modifiers: ascii/wide, xor keys, base64.
std::vector<Literal> textForms(const StringDef& def);

}  // namespace quillvarden::yara
