/*
 * Keeps two rule sets behind one mutex: pending_, which loading adds to, and built_, the compiled
 * set that scans read. reset() starts pending_ from a copy of the built-in set. Each parse adds
 * one file's rules to pending_, first copying built_ if it was already built. built() compiles
 * pending_ and moves it into built_, so a scan still holding the old shared pointer keeps matching
 * against it.
 */
#include "engine/rule_library.h"

#include "engine/file_filters.h"
#include "platform/file_digest.h"
#include "platform/file_io.h"
#include "platform/hex_text.h"
#include "platform/heap_memory.h"
#include "ruleengine/builtin_rules.h"

namespace quillvarden {
namespace {

// No rule file comes near this; a larger one is not read at all rather than cut.
constexpr std::uint64_t kMaxRuleFileBytes = 64ull * 1024 * 1024;

// The built-in rules, compiled once per process and copied into each library.
const yara::YaraRuleSet& builtinSet() {
    // The function-local static is initialised once even when several threads call first, and the
    // set is never deleted, so the returned reference stays valid for the whole process.
    static const yara::YaraRuleSet* const set = [] {
        auto* built = new yara::YaraRuleSet;
        built->addFile(parseBuiltinRules());
        return built;
    }();
    return *set;
}

}  // namespace

RuleLibrary::RuleLibrary() { reset(); }

void RuleLibrary::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A fresh copy each time, so rules added later never change the shared built-in set; dropping
    // built_ makes the next scan build this copy.
    pending_ = std::make_shared<yara::YaraRuleSet>(builtinSet());
    built_.reset();
}

std::size_t RuleLibrary::parseRules(const std::string& text) { return parseRulesReport(text).loaded; }

RuleLibrary::FileLoad RuleLibrary::parseRulesReport(const std::string& text) {
    // Parsing runs before the lock is taken, so a slow file does not block a scan's build or a
    // rule count.
    yara::ParsedFile parsed = yara::parseRuleFile(text);
    std::lock_guard<std::mutex> lock(mutex_);
    // Rules loaded after a scan join a copy: a running scan keeps the set it started with.
    if (!pending_) pending_ = std::make_shared<yara::YaraRuleSet>(*built_);
    // Skips accumulate over the whole set; slicing from the count before this file leaves only
    // this file's, e.g. 3 earlier skips and 2 new ones give entries 3 and 4.
    const std::size_t skippedBefore = pending_->skipped().size();
    FileLoad load;
    load.opened = true;
    load.loaded = pending_->addFile(std::move(parsed));
    const std::vector<yara::SkippedRule>& skipped = pending_->skipped();
    load.skipped.assign(skipped.begin() + static_cast<std::ptrdiff_t>(skippedBefore), skipped.end());
    return load;
}

std::size_t RuleLibrary::loadRuleFile(const std::string& path) { return loadRuleFileReport(path).loaded; }

RuleLibrary::FileLoad RuleLibrary::loadRuleFileReport(const std::string& path) {
    platform::FileReader reader;
    if (!reader.open(path)) return {};
    // A size that cannot be read counts as zero and is let through; readFilePrefix still stops at
    // the limit.
    if (reader.size().value_or(0) > kMaxRuleFileBytes) {
        FileLoad tooLarge;
        tooLarge.opened = true;
        tooLarge.tooLarge = true;
        return tooLarge;
    }
    const std::optional<std::string> text = platform::readFilePrefix(path, kMaxRuleFileBytes);
    if (!text) return {};
    FileLoad load = parseRulesReport(*text);
    platform::DigestStream digest(platform::DigestAlgorithm::Sha256);
    digest.update(text->data(), text->size());
    load.sha256 = toLowerHex(digest.finish());
    return load;
}

bool RuleLibrary::isRuleFileName(const std::string& name) {
    const std::string extension = extensionOf(name);
    return extension == ".yar" || extension == ".yara";
}

std::size_t RuleLibrary::ruleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_ ? pending_->ruleCount() : built_->ruleCount();
}

std::vector<yara::SkippedRule> RuleLibrary::skippedRules() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_ ? pending_->skipped() : built_->skipped();
}

std::shared_ptr<const yara::YaraRuleSet> RuleLibrary::built() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_) {
        pending_->build();
        // Moving rather than copying leaves scans that took the previous built_ with their own
        // pointer; the next load copies this set into a new pending one.
        built_ = std::move(pending_);
        pending_.reset();
        platform::releaseUnusedHeapMemory();  // parsing freed much more than it kept
    }
    return built_;
}

std::vector<Finding> RuleLibrary::match(const yara::ScanInput& input, std::vector<CappedMatches>* capped) const {
    std::vector<Finding> findings;
    // built() is asked once, so every rule of one input is matched against the same set.
    for (yara::RuleMatch& rule : built()->scan(input, capped)) {
        Finding finding;
        finding.type = ThreatType::YaraRule;
        finding.severity = static_cast<Severity>(rule.severity);
        finding.ruleName = std::move(rule.name);
        finding.description = std::move(rule.description);
        findings.push_back(std::move(finding));
    }
    return findings;
}

}  // namespace quillvarden
