#include "engine/signing_judge.h"

#include "engine/file_pass.h"

namespace quillvarden {

SigningVerdict SigningJudge::judge(const ContentSource& source, const FilePass& pass) {
    // Bytes that are no file of their own have no signature the system could check.
    if (!source.isFile()) return {};
    const std::string& path = source.path;
    if (!check_ && pass.identity) {
        if (const auto known = cache_.find(*pass.identity)) return *known;
    }
    SigningVerdict verdict;
    if (check_) {
        verdict = check_(path);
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
    if (!check_) cache_.store(*pass.identity, verdict);
    return verdict;
}

SigningVerdict SigningJudge::judgePath(const std::string& path) {
    if (check_) return check_(path);
    const std::optional<platform::FileIdentity> identity = platform::fileIdentity(path);
    if (identity) {
        if (const auto known = cache_.find(*identity)) return *known;
    }
    const SigningVerdict verdict = systemSigningVerdict(path);
    if (identity) cache_.store(*identity, verdict);
    return verdict;
}

}  // namespace quillvarden
