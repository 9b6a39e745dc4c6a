// Any rule text must parse and compile without a fault, every rule kept must be
// named and have a condition, and the rules must run over the text itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ruleengine/yara/parser.h"
#include "ruleengine/yara/rule_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillvarden::yara;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParsedFile parsed = parseRuleFile(text);
    for (const RuleDef& rule : parsed.rules) {
        if (rule.name.empty() || !rule.condition) std::abort();
    }
    for (const SkippedRule& skipped : parsed.skipped) {
        if (skipped.reason.empty()) std::abort();
    }
    YaraRuleSet set;
    set.addFile(std::move(parsed));
    set.build();
    ScanInput input;
    input.data = data;
    input.size = size;
    input.fileSize = size;
    set.scan(input);
    return 0;
}
