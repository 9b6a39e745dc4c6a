// Authenticode on Linux: the PE image's certificate table checked with OpenSSL, as
// the Windows trust provider would check an embedded signature (no catalogs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_signing.h"
#include "platform/pe_image.h"

namespace quillvarden::platform::authenticode {

using SignatureLayout = PeSignatureLayout;

// The layout from the image's first bytes and its size; nothing when the file is not
// a PE image or carries no usable certificate table.
std::optional<SignatureLayout> locateSignature(const std::vector<std::uint8_t>& head, std::uint64_t fileSize);

// Verifies against the CA certificates in caFile (PEM), or the system's trust store
// when caFile is empty. With hints that the file has no certificate table, it reads
// nothing and answers unsigned.
SignatureStatus verify(const std::string& path, const std::string& caFile, const SigningHints& hints = {});

// The simple display name (CN, else OU, O or e-mail) of the first signer's certificate.
std::string signerName(const std::string& path);

}  // namespace quillvarden::platform::authenticode
