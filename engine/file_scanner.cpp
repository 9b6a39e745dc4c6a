#include "engine/file_scanner.h"

#include <algorithm>
#include <string_view>

#include "engine/analysis_stage.h"
#include "engine/archive/archive_reader.h"
#include "engine/archive/container_limits.h"
#include "engine/archive/container_walk.h"
#include "engine/content_kind.h"
#include "engine/eicar.h"
#include "engine/file_filters.h"
#include "engine/file_pass.h"
#include "engine/detection_library.h"
#include "engine/trust_list.h"
#include "platform/code_signing.h"
#include "platform/file_attributes.h"
#include "platform/process_paths.h"
#include "platform/system_folders.h"
#include "records/narrator.h"

namespace quillvarden {

namespace {

std::vector<std::string> systemFoldersOf(const EngineSettings& settings) {
    if (settings.systemFolders) return *settings.systemFolders;
    return systemPathPrefixes(platform::windowsDirectory(), platform::nativeSystemFolders());
}

}  // namespace

FileScanner::FileScanner(const TrustList& trust, const LibrarySlot& library, const EngineSettings& settings)
    : trust_(trust),
      library_(library),
      narrator_(settings.narrator),
      signing_(settings.signingCheck),
      systemFolders_(systemFoldersOf(settings)),
      ownFiles_(settings.ownFiles ? *settings.ownFiles : OwnFiles::ofThisProgram()),
      containerLimits_(settings.containerLimits) {}

std::optional<SkipReason> FileScanner::filtered(const ContentSource& source) const {
    if (const MemberBytes* member = source.member) {
        // A member is examined by its own name or its first bytes; its file on disk has
        // passed the other filters already.
        const std::string name = platform::fileNameOf(member->memberPath);
        if (hasScannableExtension(name) || isContainerName(name) ||
            worthExamining(contentKindOf(member->data, member->size))) {
            return std::nullopt;
        }
        return SkipReason::NotScannable;
    }
    const std::string& path = source.path;
    // What is left alone is left alone whatever its kind, and counted as such.
    if (ownFiles_.contains(path)) return SkipReason::OwnFile;
    if (trust_.contains(path)) return SkipReason::Trusted;
    // Programs without an extension (every native one on Linux) are known by their
    // execute permission: one stat, no read. Any other file is examined when its first
    // bytes say it is worth it: one small read.
    const std::string name = platform::fileNameOf(path);
    if (!hasScannableExtension(name) && !isContainerName(name) && !platform::isExecutableFile(path) &&
        !worthExamining(contentKindOfFile(path))) {
        return SkipReason::NotScannable;
    }
    return std::nullopt;
}

FileOutcome FileScanner::scan(const ContentSource& source) {
    ContainerBudget budget(containerLimits_, source.stillWanted);
    // Held to the end of the file: a reload meanwhile does not change what it is judged by.
    const std::shared_ptr<const DetectionLibrary> library = library_.current();
    FileOutcome outcome = scanWithin(source, *library, budget);
    if (outcome.status == ScanStatus::Scanned && budget.shortfall() != Shortfall::None) {
        outcome.status = ScanStatus::Incomplete;
        outcome.shortfall = budget.shortfall();
    }
    return outcome;
}

FileOutcome FileScanner::scanWithin(const ContentSource& source, const DetectionLibrary& library,
                                    ContainerBudget& budget) {
    // Filters that need no read (or one small one).
    if (const std::optional<SkipReason> why = filtered(source)) return FileOutcome::skip(*why);

    // One sequential read. Its content is what the detectors see; size and digests
    // come from the same read (MD5 and SHA-1 only when such signatures exist).
    DigestRequest want;
    want.md5 = library.signatures.wantsMd5();
    want.sha1 = library.signatures.wantsSha1();
    want.catalogSha256 = source.isFile() && signing_.asksSystem() && platform::hasSecurityCatalogs();
    want.catalogSha1 = want.catalogSha256;
    FilePass pass;
    std::optional<platform::ObjectPool<ScanBuffers>::Lease> buffers;
    if (source.isFile()) buffers.emplace(leaseScanBuffers());
    const bool read = source.isFile() ? readFileOnce(source.path, want, **buffers, pass)
                                      : passOfMember(*source.member, pass);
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

    const SigningVerdict signing = signing_.judge(source, pass);
    FileFacts file = FileFacts::ofPath(source.path);
    file.size = pass.size;
    file.sha256 = pass.sha256;
    file.signatureStatus = signatureStatusText(signing.status);
    file.signerName = signing.signer;
    if (source.member) file.memberPath = source.member->memberPath;

    std::vector<Finding> findings;
    if (containsEicar(pass.content, pass.contentSize)) {
        findings.push_back({ThreatType::Eicar, Severity::Low, "EICAR-Test-File", "EICAR 标准防病毒测试文件"});
    }
    if (const auto hit = library.signatures.lookup(pass.sha256, pass.md5, pass.sha1)) {
        findings.push_back({ThreatType::HashMatch, Severity::Critical, hit->name,
                            std::string("文件 ") + hit->kind + " 命中恶意软件哈希黑名单"});
    }
    for (Finding& finding : analyzeContent(source, library, pass, signing, systemFolders_, &outcome.capped)) {
        findings.push_back(std::move(finding));
    }

    outcome.records.reserve(findings.size());
    for (Finding& finding : findings) outcome.records.push_back(threatRecord(file, std::move(finding)));
    narrateRecords(outcome.records);

    const std::string& shownName = source.member ? source.member->memberPath : source.path;
    if (contentKindOf(pass.content, pass.contentSize) == ContentKind::Container ||
        isContainerName(platform::fileNameOf(shownName))) {
        walkInto(source, library, pass, want, budget, outcome);
    }
    // A file shortened while its mapping was read was read as zeros past its new end.
    if (pass.mapping.cutShort()) outcome.status = ScanStatus::Unreadable;
    return outcome;
}

void FileScanner::walkInto(const ContentSource& source, const DetectionLibrary& library, const FilePass& pass,
                           const DigestRequest& want, ContainerBudget& budget, FileOutcome& outcome) {
    const int depth = source.member ? source.member->depth : 0;
    if (depth >= budget.limits().depth) {
        budget.fallShort(Shortfall::TooDeep);
        return;
    }
    ArchiveReader reader;
    // A file larger than what was analysed is read again from its still open handle.
    const bool opened = pass.file ? reader.openFile(*pass.file, pass.size)
                                  : reader.openMemory(pass.content, pass.contentSize);
    // The raw reader takes any bytes, so a container that cannot even be opened is a
    // damaged one (a compressed stream whose header is broken).
    if (!opened) {
        budget.fallShort(Shortfall::Damaged);
        return;
    }
    ContainerPlace place;
    place.name = platform::fileNameOf(source.member ? source.member->memberPath : source.path);
    place.prefix = source.member ? source.member->memberPath : std::string();
    place.depth = depth;
    walkContainer(reader, place, want, budget, [&](const MemberBytes& member) {
        // A member whose scan fails leaves what was found in the others standing.
        try {
            FileOutcome inner = scanWithin(ContentSource::ofMember(source.path, member), library, budget);
            for (ThreatInfo& record : inner.records) outcome.records.push_back(std::move(record));
            for (CappedMatches& capped : inner.capped) outcome.capped.push_back(std::move(capped));
        } catch (...) {
            budget.fallShort(Shortfall::Damaged);
        }
    });
}

std::vector<ThreatInfo> FileScanner::matchRules(const std::string& path, const std::vector<std::uint8_t>& content,
                                                std::uint64_t fileSize) const {
    const platform::PeImage image(content.data(), content.size());
    std::vector<ThreatInfo> records;
    const std::shared_ptr<const DetectionLibrary> library = library_.current();
    for (Finding& finding : matchRulesOn(*library, path, content.data(), content.size(), fileSize, image)) {
        records.push_back(threatRecord(FileFacts::ofPath(path), std::move(finding)));
    }
    return records;
}

void FileScanner::narrateRecords(std::vector<ThreatInfo>& records) const {
    if (!narrator_) return;
    for (ThreatInfo& record : records) narrator_->narrateFinding(record);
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
