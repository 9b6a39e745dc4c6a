// Rules made from the input, with or without the built-in set, matched against the
// rest of the input as a file: no fault, and the fast matcher agrees with the
// one-by-one matcher on every verdict.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ruleengine/builtin_rules.h"
#include "ruleengine/compiled_rule_set.h"
#include "ruleengine/reference_matcher.h"

namespace {

quillvarden::DetectionRule makeRule(FuzzedDataProvider& input, int index) {
    quillvarden::DetectionRule rule;
    rule.name = "Fuzzed_" + std::to_string(index);
    rule.description = rule.name;
    const int strings = input.ConsumeIntegralInRange(1, 4);
    for (int s = 0; s < strings; ++s) {
        if (input.ConsumeBool()) {
            std::string text = input.ConsumeRandomLengthString(12);
            if (text.empty()) text = "x";
            rule.textStrings.push_back({text, input.ConsumeBool(), input.ConsumeBool()});
        } else {
            quillvarden::HexPattern hex;
            const int length = input.ConsumeIntegralInRange(1, 8);
            for (int b = 0; b < length; ++b) {
                const bool wildcard = input.ConsumeIntegralInRange(0, 3) == 0;
                hex.bytes.push_back(wildcard ? 0 : input.ConsumeIntegral<std::uint8_t>());
                hex.wildcard.push_back(wildcard);
            }
            rule.hexStrings.push_back(std::move(hex));
        }
    }
    rule.requireAll = input.ConsumeBool();
    rule.minMatches = input.ConsumeIntegralInRange(1, strings);
    return rule;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillvarden;
    FuzzedDataProvider input(data, size);
    // With the built-in set, building the automaton is most of an execution: it is in
    // one input of four, so the fuzzed rules' own cases get their share of the time.
    std::vector<DetectionRule> rules;
    if (input.ConsumeIntegralInRange(0, 3) == 0) rules = builtinRules();
    const int added = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < added; ++i) rules.push_back(makeRule(input, i));
    const std::string path = input.ConsumeRandomLengthString(64);
    const std::vector<std::uint8_t> content = input.ConsumeRemainingBytes<std::uint8_t>();

    const auto fast = CompiledRuleSet(rules).match(path, content);
    const auto slow = matchRulesOneByOne(rules, path, content);
    if (fast.size() != slow.size()) std::abort();
    for (std::size_t i = 0; i < fast.size(); ++i) {
        if (fast[i].ruleName != slow[i].ruleName) std::abort();
    }
    return 0;
}
