// The built-in rules as they were first defined, before they were written in the rule
// language: plain strings matched byte for byte, one content expression searched
// (ECMAScript-like, any case) in the first 64 KiB, a file-name expression that must
// match the whole name, and a count of strings to find. Matched one rule at a time,
// each string by a linear search. The yardstick the rule-language built-ins are held
// to, verdict for verdict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillvarden::test {

struct LegacyRule {
    std::string name;
    std::vector<std::string> plainStrings;
    std::string contentRegex;   // empty: none
    std::string fileNameRegex;  // empty: every file
    int minMatches = 1;
    bool requireAll = false;
};

std::vector<LegacyRule> legacyBuiltinRules();

// The names of the matching rules, in rule order.
std::vector<std::string> matchLegacy(const std::vector<LegacyRule>& rules, const std::string& path,
                                     const std::string& content);

}  // namespace quillvarden::test
