// The analysis stage of the scan pipeline: the file's signing status, the costly
// content analysis (rules and PE heuristics) for files that are neither validly
// signed nor the system's own, and narration of every record.
#include "chain/attack_chain.h"
#include "engine/file_filters.h"
#include "engine/file_pass.h"
#include "engine/file_scanner.h"
#include "engine/pe_heuristics.h"
#include "engine/detection_library.h"
#include "narrator/narrator.h"
#include "platform/process_paths.h"

namespace quillvarden {

SigningVerdict FileScanner::determineSigning(const ContentSource& source, const FilePass& pass) {
    // Bytes that are no file of their own have no signature the system could check.
    if (!source.isFile()) return {};
    const std::string& path = source.path;
    if (!signingCheck_ && pass.identity) {
        if (const auto known = signingCache_.find(*pass.identity)) return *known;
    }
    SigningVerdict verdict;
    if (signingCheck_) {
        verdict = signingCheck_(path);
    } else {
        platform::SigningHints hints;
        hints.noEmbeddedSignature = pass.noEmbeddedSignature;
        hints.noCertificateTable = pass.noCertificateTable;
        hints.catalogSha256 = pass.catalogSha256;
        hints.catalogSha1 = pass.catalogSha1;
        verdict = systemSigningVerdict(path, hints);
    }
    if (!pass.identity) return verdict;
    // The system checks the file by its path, after the scan's read: a signed file put
    // in its place meanwhile must not spare the content that was read its analysis.
    if (platform::fileIdentity(path) != pass.identity) {
        return verdict.status == SignatureStatus::Trusted ? SigningVerdict{} : verdict;
    }
    if (!signingCheck_) signingCache_.store(*pass.identity, verdict);
    return verdict;
}

SigningVerdict FileScanner::signingVerdict(const std::string& path) {
    if (signingCheck_) return signingCheck_(path);
    const std::optional<platform::FileIdentity> identity = platform::fileIdentity(path);
    if (identity) {
        if (const auto known = signingCache_.find(*identity)) return *known;
    }
    const SigningVerdict verdict = systemSigningVerdict(path);
    if (identity) signingCache_.store(*identity, verdict);
    return verdict;
}

namespace {

yara::ScanInput ruleInput(const std::string& shownPath, const std::uint8_t* content, std::size_t size,
                          std::uint64_t fileSize, const platform::PeImage& image) {
    yara::ScanInput input;
    input.data = content;
    input.size = size;
    input.fileSize = fileSize;
    input.filePath = shownPath;
    input.fileName = platform::fileNameOf(shownPath);
    input.extension = extensionOf(input.fileName);
    input.image = &image;
    return input;
}

// A member is known to rules by its path inside the file on disk, after the file's.
std::string shownPathOf(const ContentSource& source) {
    return source.member ? source.path + "/" + source.member->memberPath : source.path;
}

}  // namespace

std::vector<Finding> FileScanner::analyzeContent(const ContentSource& source, const DetectionLibrary& library,
                                                 const FilePass& pass, const SigningVerdict& signing) const {
    if (signing.status == SignatureStatus::Trusted || isSystemPathUnder(source.path, systemFolders_)) return {};
    const std::string shown = shownPathOf(source);
    std::vector<Finding> findings =
        library.rules.match(ruleInput(shown, pass.content, pass.contentSize, pass.size, *pass.image));
    if (std::optional<Finding> heuristic = judgePeImage(shown, *pass.image)) findings.push_back(std::move(*heuristic));
    return findings;
}

std::vector<ThreatInfo> FileScanner::matchRules(const std::string& path, const std::vector<std::uint8_t>& content,
                                                std::uint64_t fileSize) const {
    const platform::PeImage image(content.data(), content.size());
    std::vector<ThreatInfo> records;
    const std::shared_ptr<const DetectionLibrary> library = library_.current();
    for (Finding& finding : library->rules.match(ruleInput(path, content.data(), content.size(), fileSize, image))) {
        records.push_back(threatRecord(FileFacts::ofPath(path), std::move(finding)));
    }
    return records;
}

void FileScanner::narrateRecords(std::vector<ThreatInfo>& records) const {
    if (!narrator_) return;
    for (ThreatInfo& record : records) narrator_->narrateFinding(record);
}

}  // namespace quillvarden
