// The one detection object every scan runs against. It delegates to parts with one
// job each: the trust list, the detection library (digest tables and rules) and the
// file scanner (the per-file pipeline); it walks directory trees itself. A library is
// read without a lock once in place; a reload puts a whole new one in its place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/code_signing.h"
#include "engine/content_source.h"
#include "engine/file_scanner.h"
#include "engine/pe_heuristics.h"
#include "engine/detection_library.h"
#include "engine/trust_list.h"
#include "ruleengine/yara/parser.h"
#include "server/records/scan_progress.h"
#include "server/records/threat_info.h"

namespace quillvarden {

class INarrator;

// Identifies one directory scan, so that a scan that was stopped cannot be revived
// or end another scan that started after it.
using ScanTicket = std::uint64_t;

// What one scan covers.
struct ScanTargets {
    std::vector<std::string> roots;     // folders and files
    std::vector<std::string> excluded;  // folders never entered (virtual file systems)
};

class DetectionEngine {
public:
    using ThreatCallback = std::function<void(const ThreatInfo&)>;
    using ProgressCallback = std::function<void(const ScanProgress&)>;
    // Each file as it is done (after its threats, before its progress), and each folder
    // the walk could not list (as Unreadable, before the first progress).
    using OutcomeCallback = std::function<void(const std::string& path, const FileOutcome&)>;

    DetectionEngine();
    DetectionEngine(const DetectionEngine&) = delete;
    DetectionEngine& operator=(const DetectionEngine&) = delete;

    // Empties the rules and the SHA-256 table (MD5 and SHA-1 stay), then seeds the
    // built-in digests and rules. Must not run while a scan is in progress.
    void loadBuiltins();

    // The library scans use (DetectionLibrary): each file is scanned whole with the
    // library in place when its scan began. replaceLibrary puts a new one in place at
    // once, without waiting for scans.
    std::shared_ptr<const DetectionLibrary> library() const { return library_.current(); }
    void replaceLibrary(std::shared_ptr<DetectionLibrary> library) { library_.replace(std::move(library)); }

    // Setting up the library in place (start-up, tests); rules are added to a copy,
    // so a scan keeps the rules it started with, but digests must be added before scans.
    std::size_t parseRules(const std::string& text) { return library_.current()->rules.parseRules(text); }
    std::size_t loadRuleFile(const std::string& path) { return library_.current()->rules.loadRuleFile(path); }
    long long loadRuleDirectory(const std::string& path) { return library_.current()->addRuleDirectory(path); }
    std::size_t ruleCount() const { return library_.current()->rules.ruleCount(); }
    std::vector<yara::SkippedRule> skippedRules() const { return library_.current()->rules.skippedRules(); }
    // Prepares the rules for matching now rather than on the first scan.
    void prepareRules() const { library_.current()->rules.prepare(); }

    // One record per rule that matches the file, the built-in rules first, each group
    // in rule order. content is the head of the file; fileSize its real size (the
    // content's size when not given).
    std::vector<ThreatInfo> matchRules(const std::string& path, const std::vector<std::uint8_t>& content,
                                       std::optional<std::uint64_t> fileSize = std::nullopt) const {
        return scanner_.matchRules(path, content, fileSize.value_or(content.size()));
    }
    // PE heuristics on the first bytes of a file: zero records or one.
    std::vector<ThreatInfo> analyzePe(const std::string& path, const std::vector<std::uint8_t>& content) const {
        return analyzePeImage(path, content);
    }

    // Signature files (SignatureTables) into the library in place: lines accepted into
    // a table; files below a tree. The tables are those of the library in place now.
    std::size_t loadSignatureFile(const std::string& path) { return library_.current()->signatures.loadFile(path); }
    long long loadSignatureDirectory(const std::string& path) {
        return library_.current()->addSignatureDirectory(path);
    }
    SignatureTables& signatures() { return library_.current()->signatures; }
    const SignatureTables& signatures() const { return library_.current()->signatures; }

    // The scan pipeline (FileScanner): one file's outcome; its detections, in detector
    // order; the same with a failure inside one file's scan yielding no records.
    FileOutcome scan(const ContentSource& source) { return scanner_.scan(source); }
    FileOutcome scanGuarded(const ContentSource& source) { return scanner_.scanGuarded(source); }
    std::vector<ThreatInfo> scanFile(const std::string& path) { return scan(ContentSource::file(path)).records; }
    std::vector<ThreatInfo> scanFileGuarded(const std::string& path) {
        return scanGuarded(ContentSource::file(path)).records;
    }

    // Every file below root, depth first in file-system order; quarantine folders
    // and trusted directories are not entered.
    void collectFiles(const std::string& root, std::vector<std::string>& out);

    // Walks root and scans every file; blocks until done or stopped. Any callback may
    // be empty. True when it ran to the end, false when it was stopped.
    bool scanDirectory(const std::string& root, const ThreatCallback& onThreat, const ProgressCallback& onProgress,
                       const OutcomeCallback& onOutcome = {});

    // Directory-scan ownership. tryBeginDirectoryScan claims the engine for a scan
    // (0 when one runs already); runDirectoryScan then performs it.
    ScanTicket tryBeginDirectoryScan();
    bool runDirectoryScan(ScanTicket ticket, const std::string& root, const ThreatCallback& onThreat,
                          const ProgressCallback& onProgress, const OutcomeCallback& onOutcome = {});
    // The same over several roots, each a folder or a file, as one scan: one count of
    // files, one progress. Folders in targets.excluded are not entered.
    bool runDirectoryScan(ScanTicket ticket, const ScanTargets& targets, const ThreatCallback& onThreat,
                          const ProgressCallback& onProgress, const OutcomeCallback& onOutcome = {});
    // Stops the running directory scan before its next file.
    void stopDirectoryScan();
    // A directory scan runs.
    bool isScanning() const { return scanning.load(); }

    // The trust list (TrustList), kept in trustlist.txt beside the program.
    void loadTrustList() { trust_.load(); }
    void saveTrustList() { trust_.save(); }
    int addTrustedDir(const std::string& path) { return trust_.add(path); }
    bool removeTrustedDir(const std::string& path) { return trust_.remove(path); }
    std::vector<std::string> listTrustedDirs() const { return trust_.list(); }
    bool isTrusted(const std::string& path) const { return trust_.contains(path); }
    // Where the list is kept, when not beside the program (tests, benchmarks).
    void setTrustListFile(std::string file) { trust_.setFile(std::move(file)); }
    // Counts changes that can change a verdict: of the trust list and of the library.
    std::uint64_t verdictGeneration() const { return trust_.generation() + library_.generation(); }

    // Set before scans start.
    void setNarrator(INarrator* narrator) { scanner_.setNarrator(narrator); }
    INarrator* narrator() const { return scanner_.narrator(); }
    void setSigningCheck(std::function<SigningVerdict(const std::string&)> check) {
        scanner_.setSigningCheck(std::move(check));
    }
    void setSystemFolders(std::vector<std::string> folders) { scanner_.setSystemFolders(std::move(folders)); }
    void setContainerLimits(const ContainerLimits& limits) { scanner_.setContainerLimits(limits); }
    // Threads a directory scan runs its files on; 0: one per hardware thread.
    void setScanThreads(unsigned threads) { scanThreads_ = threads; }
    // The verdict for a file as scans see it.
    SigningVerdict signingVerdict(const std::string& path) { return scanner_.signingVerdict(path); }

private:
    // stillWanted, when given, is asked before each folder: a stopped scan of a huge
    // tree ends during its walk, not after it. onUnlistable hears of folders that
    // could not be listed.
    void walkScanTree(const std::string& root,
                      const std::function<void(const std::string& path, const std::string& name)>& onFile,
                      const std::function<bool()>& stillWanted = {},
                      const std::function<void(const std::string& path)>& onUnlistable = {},
                      const std::vector<std::string>& excluded = {});
    ScanTicket claimDirectoryScan(bool onlyIfIdle);
    bool scanStillWanted(ScanTicket ticket) const;
    void endDirectoryScan(ScanTicket ticket);

    TrustList trust_;
    LibrarySlot library_;
    FileScanner scanner_;
    unsigned scanThreads_ = 0;

    std::atomic<bool> scanning{false};
    std::mutex scanStateMutex_;  // orders begin, stop and end of directory scans
    std::atomic<ScanTicket> scanEpoch_{0};
};

}  // namespace quillvarden
