// One built-in detection rule: what its records say, which files it looks at, and
// how it matches, in the rule language of rule files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillvarden {

struct DetectionRule {
    // The records' rule name. It may hold dots, so it is no identifier of the language:
    // the rule carries it beside its text.
    std::string name;
    std::string description;
    std::int32_t severity = 2;  // 0 Low, 1 Medium, 2 High, 3 Critical
    // The rule looks only at files whose name ends in "." and one of these, in any
    // letter case (and holds no line break); empty: at every file.
    std::vector<std::string> targetExtensions;
    std::string strings;    // the strings section's definitions
    std::string condition;  // when it matches, over those strings
};

}  // namespace quillvarden
