#include "engine/file_scanner.h"

#include <algorithm>
#include <string_view>

#include "engine/file_filters.h"
#include "engine/file_pass.h"
#include "engine/rule_library.h"
#include "engine/signature_tables.h"
#include "engine/trust_list.h"
#include "platform/code_signing.h"
#include "platform/file_attributes.h"
#include "platform/process_paths.h"

namespace quillvarden {
namespace {

constexpr std::string_view kEicar =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
static_assert(kEicar.size() == 68);
// The test string counts only where it starts early enough to end within these bytes.
constexpr std::size_t kEicarWindow = 128;

bool containsEicar(const std::vector<std::uint8_t>& content) {
    if (content.size() < kEicar.size()) return false;
    const std::string_view window(reinterpret_cast<const char*>(content.data()),
                                  std::min(content.size(), kEicarWindow));
    return window.find(kEicar) != std::string_view::npos;
}

}  // namespace

FileScanner::FileScanner(const TrustList& trust, const SignatureTables& signatures, const RuleLibrary& rules)
    : trust_(trust), signatures_(signatures), rules_(rules) {}

std::optional<SkipReason> FileScanner::filtered(const ContentSource& source) const {
    const std::string& path = source.path;
    // Programs without an extension (every native one on Linux) are known by their
    // execute permission: one stat, no read.
    if (!hasScannableExtension(platform::fileNameOf(path)) && !(source.isFile() && platform::isExecutableFile(path))) {
        return SkipReason::NotScannable;
    }
    if (isSelfPath(path)) return SkipReason::OwnFile;
    if (trust_.contains(path)) return SkipReason::Trusted;
    return std::nullopt;
}

FileOutcome FileScanner::scan(const ContentSource& source) {
    // Filters that need no read.
    if (const std::optional<SkipReason> why = filtered(source)) return FileOutcome::skip(*why);

    // One sequential read. Its head is the content; size and digests come from the same
    // read (MD5 and SHA-1 only when such signatures exist).
    DigestRequest want;
    want.md5 = signatures_.wantsMd5();
    want.sha1 = signatures_.wantsSha1();
    want.catalogSha256 = source.isFile() && !signingCheck_ && platform::hasSecurityCatalogs();
    want.catalogSha1 = want.catalogSha256;
    const auto buffers = leaseScanBuffers();
    FilePass pass;
    const bool read = source.isFile() ? readFileOnce(source.path, want, *buffers, pass)
                                      : readBytesOnce(*source.bytes, want, *buffers, pass);
    FileOutcome outcome;
    outcome.bytesRead = pass.bytesRead;
    if (!read) {
        switch (pass.result) {
            case ReadResult::NotAFile: return FileOutcome::skip(SkipReason::NotAFile);
            case ReadResult::Empty: outcome.status = ScanStatus::Scanned; break;  // nothing to find
            default: outcome.status = ScanStatus::Unreadable; break;
        }
        return outcome;
    }
    outcome.status = pass.result == ReadResult::Read ? ScanStatus::Scanned : ScanStatus::Unreadable;
    const std::vector<std::uint8_t>& content = buffers->content;

    const SigningVerdict signing = determineSigning(source, pass);
    FileFacts file = FileFacts::ofPath(source.path);
    file.size = pass.size;
    file.sha256 = pass.sha256;
    file.signatureStatus = signatureStatusText(signing.status);
    file.signerName = signing.signer;

    std::vector<Finding> findings;
    if (containsEicar(content)) {
        findings.push_back({ThreatType::Eicar, Severity::Low, "EICAR-Test-File", "EICAR 标准防病毒测试文件"});
    }
    if (const auto hit = signatures_.lookup(pass.sha256, pass.md5, pass.sha1)) {
        findings.push_back({ThreatType::HashMatch, Severity::Critical, hit->name,
                            std::string("文件 ") + hit->kind + " 命中恶意软件哈希黑名单"});
    }
    for (Finding& finding : analyzeContent(source.path, content, pass, signing)) findings.push_back(std::move(finding));

    outcome.records.reserve(findings.size());
    for (Finding& finding : findings) outcome.records.push_back(threatRecord(file, std::move(finding)));
    narrateRecords(outcome.records);
    return outcome;
}

FileOutcome FileScanner::scanGuarded(const ContentSource& source) {
    // One file's failure must not end a scan of thousands.
    try {
        return scan(source);
    } catch (...) {
        FileOutcome failed;
        failed.status = ScanStatus::Failed;
        return failed;
    }
}

}  // namespace quillvarden
