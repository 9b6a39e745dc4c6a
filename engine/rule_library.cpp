// The engine's rules: loading rule files and matching.
#include <string>

#include "engine/detection_engine.h"
#include "engine/directory_walk.h"
#include "engine/file_filters.h"
#include "platform/file_io.h"
#include "platform/heap_memory.h"
#include "platform/process_paths.h"
#include "ruleengine/compiled_rule_set.h"
#include "ruleengine/rule_match_record.h"
#include "ruleengine/yara/parser.h"
#include "ruleengine/yara/rule_set.h"

namespace quillvarden {
namespace {

// No rule file comes near this; a larger one is not read at all rather than cut.
constexpr std::uint64_t kMaxRuleFileBytes = 64ull * 1024 * 1024;

}  // namespace

std::size_t DetectionEngine::parseRules(const std::string& text) {
    yara::ParsedFile parsed = yara::parseRuleFile(text);
    std::lock_guard<std::mutex> lock(compiledRulesMutex_);
    if (!yaraPending_) {
        yaraPending_ = yaraRules_ ? std::make_shared<yara::YaraRuleSet>(*yaraRules_) : std::make_shared<yara::YaraRuleSet>();
    }
    return yaraPending_->addFile(std::move(parsed));
}

std::size_t DetectionEngine::ruleCount() const {
    std::lock_guard<std::mutex> lock(compiledRulesMutex_);
    const auto& set = yaraPending_ ? std::shared_ptr<const yara::YaraRuleSet>(yaraPending_) : yaraRules_;
    return rules.size() + (set ? set->ruleCount() : 0);
}

std::vector<yara::SkippedRule> DetectionEngine::skippedRules() const {
    std::lock_guard<std::mutex> lock(compiledRulesMutex_);
    const auto& set = yaraPending_ ? std::shared_ptr<const yara::YaraRuleSet>(yaraPending_) : yaraRules_;
    return set ? set->skipped() : std::vector<yara::SkippedRule>{};
}

std::shared_ptr<const yara::YaraRuleSet> DetectionEngine::yaraRules() const {
    std::lock_guard<std::mutex> lock(compiledRulesMutex_);
    if (yaraPending_) {
        yaraPending_->build();
        yaraRules_ = std::move(yaraPending_);
        yaraPending_.reset();
        platform::releaseUnusedHeapMemory();  // parsing freed much more than it kept
    }
    return yaraRules_;
}

std::size_t DetectionEngine::loadRuleFile(const std::string& path) {
    platform::FileReader reader;
    if (!reader.open(path) || reader.size().value_or(0) > kMaxRuleFileBytes) return 0;
    const std::optional<std::string> text = platform::readFilePrefix(path, kMaxRuleFileBytes);
    return text ? parseRules(*text) : 0;
}

long long DetectionEngine::loadRuleDirectory(const std::string& path) {
    long long total = 0;
    DirectoryWalk walk;
    walk.onFile = [&](const std::string& file, const std::string& name) {
        const std::string extension = extensionOf(name);
        if (extension == ".yar" || extension == ".yara") total += static_cast<long long>(loadRuleFile(file));
    };
    walkDirectoryTree(path, walk);
    return total;
}

void DetectionEngine::rulesChanged() {
    std::lock_guard<std::mutex> lock(compiledRulesMutex_);
    compiledRules_.reset();
}

std::shared_ptr<const CompiledRuleSet> DetectionEngine::compiledRules() const {
    std::lock_guard<std::mutex> lock(compiledRulesMutex_);
    if (!compiledRules_ || compiledRules_->ruleCount() != rules.size()) {
        compiledRules_ = std::make_shared<const CompiledRuleSet>(rules);
    }
    return compiledRules_;
}

std::vector<ThreatInfo> DetectionEngine::matchRules(const std::string& path, const std::vector<std::uint8_t>& content,
                                                    std::optional<std::uint64_t> fileSize) const {
    std::vector<ThreatInfo> records = compiledRules()->match(path, content);
    const std::shared_ptr<const yara::YaraRuleSet> set = yaraRules();
    if (!set || set->ruleCount() == 0) return records;
    yara::ScanInput input;
    input.data = content.data();
    input.size = content.size();
    input.fileSize = fileSize.value_or(content.size());
    input.filePath = path;
    input.fileName = platform::fileNameOf(path);
    input.extension = extensionOf(input.fileName);
    for (const yara::RuleMatch& match : set->scan(input)) {
        records.push_back(ruleMatchRecord(path, input.fileName, match.name, match.description, match.severity));
    }
    return records;
}

}  // namespace quillvarden
