// What scans match against: the digest tables and the rules, built-in and from the
// library files, with a report of every file they came from. Built whole, off to the
// side, then shared read-only: a reload builds a new one and puts it in place at once,
// and a file being scanned keeps the library it started with.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/rule_library.h"
#include "engine/signature_tables.h"
#include "ruleengine/yara/parser.h"

namespace quillvarden {

// One file of a rules or signatures directory, as loaded.
struct LibraryFileReport {
    std::string path;
    std::string kind;          // "rules" or "signatures"
    std::size_t entries = 0;   // rules or digests taken
    // Rules left out, each with why; for signature files, one entry telling how many
    // lines were not digests.
    std::vector<yara::SkippedRule> skipped;
    std::size_t skippedEntries = 0;  // rules left out, or lines that are no digest
    std::uint64_t size = 0;
    std::int64_t modifiedAtMs = 0;
    std::string sha256;
    std::string error;  // why the file gave nothing at all; empty when it loaded
};

struct DetectionLibrary {
    DetectionLibrary();  // the built-in digests and rules alone

    SignatureTables signatures;
    RuleLibrary rules;
    std::vector<LibraryFileReport> files;
    long long externalRules = 0;   // rules taken from files
    long long externalHashes = 0;  // digest lines taken from files

    // Loads every rule file below a directory, or every signature file, with a report
    // for each.
    long long addRuleDirectory(const std::string& directory);
    long long addSignatureDirectory(const std::string& directory);
    // Every rule-file rule that was left out, with why.
    std::vector<yara::SkippedRule> skippedRules() const { return rules.skippedRules(); }
};

// The rules and signatures directories under each base ("rules", "signatures"), rules
// first; a directory string is loaded once (other spellings of it are not merged). The
// rules are compiled before the library is returned.
std::shared_ptr<DetectionLibrary> buildDetectionLibrary(const std::vector<std::string>& bases, char separator);

// A kind of reason a rule was left out, for grouping: the reason without the names
// and positions it mentions ("不支持的模块 math" → "不支持的模块").
std::string skipReasonGroup(const std::string& reason);

// The library scans use now. Replacing it never waits for a scan; a scan holding the
// old one keeps it alive until it lets go.
class LibrarySlot {
public:
    LibrarySlot() : library_(std::make_shared<DetectionLibrary>()) {}
    std::shared_ptr<DetectionLibrary> current() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return library_;
    }
    void replace(std::shared_ptr<DetectionLibrary> library) {
        std::shared_ptr<DetectionLibrary> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old = std::move(library_);
            library_ = std::move(library);
            ++generation_;
        }
        // old is released here, outside the lock (a large library takes a while to free).
    }
    // Counts replacements (for verdicts kept elsewhere).
    std::uint64_t generation() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return generation_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<DetectionLibrary> library_;
    std::uint64_t generation_ = 0;
};

}  // namespace quillvarden
