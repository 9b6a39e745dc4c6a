// The YARA rule language, parsed strictly: a rule is either understood completely or
// skipped with the reason, never guessed at.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ruleengine/yara/ast.h"

namespace quillvarden::yara {

struct SkippedRule {
    std::string name;    // empty when the rule's name itself could not be read
    std::string reason;  // Chinese, for the start-up report
};

struct ParsedFile {
    std::vector<RuleDef> rules;  // in file order
    std::vector<SkippedRule> skipped;
};

ParsedFile parseRuleFile(std::string_view text);

}  // namespace quillvarden::yara
