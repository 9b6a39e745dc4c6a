// The built-in rules on a file made from the input (its name, its bytes, and where in
// them its pieces lie): no fault, and every verdict is the one their first definitions
// give (plain strings, content expressions in the first 64 KiB, file-name gates).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/detection_engine.h"
#include "tests/ruleengine/legacy_matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillvarden;
    static const DetectionEngine* const engine = [] {
        auto* e = new DetectionEngine;
        e->library()->rules.prepare();
        return e;
    }();
    static const std::vector<test::LegacyRule> legacy = test::legacyBuiltinRules();
    FuzzedDataProvider input(data, size);
    const std::string path = input.ConsumeRandomLengthString(64);
    // Filler in front puts the rest near the end of the window content expressions see.
    std::string content(input.ConsumeBool() ? 65536 - input.ConsumeIntegralInRange(0, 200) : 0, ' ');
    content += input.ConsumeRemainingBytesAsString();

    std::vector<std::string> names;
    for (const ThreatInfo& record : engine->matchRules(path, {content.begin(), content.end()})) {
        names.push_back(record.ruleName);
    }
    if (names != test::matchLegacy(legacy, path, content)) std::abort();
    return 0;
}
