// Authenticode: does a file carry a valid code signature, and who signed it.
#pragma once

#include <string>
#include <vector>

namespace quillvarden::platform {

enum class SignatureStatus : int {
    Unsigned = 0,   // no signature to check (or the file cannot be read)
    Trusted = 1,    // a signature that verifies up to a trusted root
    Untrusted = 2,  // a signature is present but does not verify
};

// What a scan already knows of the file from its own read, so that the check does
// not read it again for nothing.
struct SigningHints {
    // The head shows the file cannot carry an embedded signature: a PE image without
    // a certificate table, or a file with a program's extension that is no PE image.
    // Only the system's catalogs can vouch for it then.
    bool noEmbeddedSignature = false;
    // The head shows no PE certificate table: not a PE image, or one without a table.
    bool noCertificateTable = false;
    // The file's SHA-256 as the security catalogs hash it (the image hash of a PE
    // image, the plain digest of other files); empty: the check computes it.
    std::vector<unsigned char> catalogSha256;
    // The same in SHA-1, for the older catalogs.
    std::vector<unsigned char> catalogSha1;
};

// Embedded signatures, and on Windows also the system's security catalogs.
// Revocation is not checked and nothing is fetched from the network.
SignatureStatus verifySignature(const std::string& path, const SigningHints& hints = {});

// The signer's simple display name from the embedded signature (whether or not it
// verifies); empty when there is none.
std::string getSignerName(const std::string& path);

// Whether the system keeps security catalogs (so a catalog hash from the scan's read
// is worth taking).
bool hasSecurityCatalogs();

}  // namespace quillvarden::platform
