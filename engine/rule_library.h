// The rules scans match: the built-in rules, then the rules of rule files, compiled
// into one set by one engine. Loading (at start-up) fills a set of its own; the first
// scan after it builds that set, and scans share the built one without a lock, each
// keeping the set it started with.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/finding.h"
#include "records/file_outcome.h"
#include "ruleengine/yara/parser.h"
#include "ruleengine/yara/rule_set.h"

namespace quillvarden {

class RuleLibrary {
public:
    RuleLibrary();  // the built-in rules alone

    // Back to the built-in rules alone.
    void reset();

    // Rule files: the rules of one file's text (a namespace of their own), of one file.
    // A rule the engine cannot
    // evaluate faithfully is skipped, never guessed at; the counts are of the rules
    // loaded.
    std::size_t parseRules(const std::string& text);
    std::size_t loadRuleFile(const std::string& path);
    // The same, with what one file gave.
    struct FileLoad {
        bool opened = false;
        bool tooLarge = false;  // larger than any rule file: not read at all
        std::size_t loaded = 0;
        std::vector<yara::SkippedRule> skipped;
        std::string sha256;  // of the file's text, as read for parsing
    };
    FileLoad parseRulesReport(const std::string& text);
    FileLoad loadRuleFileReport(const std::string& path);
    // Whether a file name is a rule file's (.yar, .yara).
    static bool isRuleFileName(const std::string& name);

    // The built-in rules and the rule-file rules loaded.
    std::size_t ruleCount() const;
    // The rules of rule files that were not loaded, with why.
    std::vector<yara::SkippedRule> skippedRules() const;
    // Builds the set now rather than on the first scan.
    void prepare() const { built(); }

    // A finding for every matching rule, the built-in rules first, each group in rule
    // order.
    // With capped, the strings found more often than their matches are kept are added.
    std::vector<Finding> match(const yara::ScanInput& input, std::vector<CappedMatches>* capped = nullptr) const;

private:
    std::shared_ptr<const yara::YaraRuleSet> built() const;

    mutable std::mutex mutex_;
    mutable std::shared_ptr<yara::YaraRuleSet> pending_;  // loaded since the last build
    mutable std::shared_ptr<const yara::YaraRuleSet> built_;
};

}  // namespace quillvarden
