// How a scan judges a file's code signature: by the system's trust provider (its
// verdicts kept per file identity), or by a check a caller supplies (tests). A file
// replaced between the scan's read and the system's check is never judged signed.
#pragma once

#include <functional>
#include <string>

#include "engine/code_signing.h"
#include "engine/content_source.h"
#include "engine/signing_verdict_cache.h"

namespace quillvarden {

struct FilePass;

class SigningJudge {
public:
    using Check = std::function<SigningVerdict(const std::string&)>;

    // Unset: the system's trust provider.
    explicit SigningJudge(Check check = {}) : check_(std::move(check)) {}

    // Whether the system's catalogs may be asked (only without a check of the caller's).
    bool asksSystem() const { return !check_; }
    // The verdict for what one scan pass read; bytes that are no file of their own (a
    // container's member) have none.
    SigningVerdict judge(const ContentSource& source, const FilePass& pass);
    // The verdict for a file as scans see it.
    SigningVerdict judgePath(const std::string& path);

private:
    Check check_;
    SigningVerdictCache cache_;
};

}  // namespace quillvarden
