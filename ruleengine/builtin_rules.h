// The thirteen rules the engine always carries, so that rule matching works without
// any rule file. They are written in the rule language and compiled by the same
// engine as rule files; their texts are kept hidden in the program (hidden_text.h).
#pragma once

#include <string>
#include <vector>

#include "ruleengine/detection_rule.h"
#include "ruleengine/yara/parser.h"

namespace quillvarden {

// The table, in order.
std::vector<DetectionRule> builtinRules();

// A rule as the text of a rule file, under the identifier given: its strings, and its
// condition behind the file-name gate of its target extensions.
std::string ruleText(const DetectionRule& rule, const std::string& identifier);

// The table parsed, in order, each rule under its own name, description and severity.
// Nothing is skipped: a unit test holds every one to compile.
yara::ParsedFile parseBuiltinRules();

}  // namespace quillvarden
