// Any bytes as a program on disk through the Linux Authenticode check and the
// certificate-table walk: no fault; a table judged malformed is never trusted and
// names no signer; an accepted signature span lies inside the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/certificate_table.h"
#include "platform/linux/authenticode.h"
#include "tests/fuzz/support/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillvarden::platform;
    // The throw-away root the signing fixtures chain to, when the script made them.
    static const std::string caFile = [] {
        const char* given = std::getenv("QV_FUZZ_CA_FILE");
        return std::string(given ? given : "/nonexistent/ca.pem");
    }();

    if (const auto span = walkCertificateTable(data, size)) {
        if (span->offset > size || span->length > size - span->offset) std::abort();
    }
    const std::string path = quillvarden::fuzz::writeScratchFile("sample.exe", data, size);
    const CertificateTable table = readCertificateTable(path);
    const SignatureStatus status = authenticode::verify(path, caFile);
    const std::string signer = authenticode::signerName(path);
    if (table.shape == CertificateTableShape::Malformed && (status != SignatureStatus::Untrusted || !signer.empty())) {
        std::abort();
    }
    if (table.shape != CertificateTableShape::Sound && status == SignatureStatus::Trusted) std::abort();
    return 0;
}
