/*
 * Answers code-signing questions on Linux by handing non-empty paths to the authenticode helpers;
 * an empty path counts as unsigned and has no signer name.
 */
#include "platform/code_signing.h"

#include "platform/linux/authenticode.h"

namespace quillvarden::platform {

SignatureStatus verifySignature(const std::string& path, const SigningHints& hints) {
    if (path.empty()) return SignatureStatus::Unsigned;
    return authenticode::verify(path, "", hints);
}

std::string getSignerName(const std::string& path) {
    return path.empty() ? std::string() : authenticode::signerName(path);
}

bool hasSecurityCatalogs() { return false; }

}  // namespace quillvarden::platform
